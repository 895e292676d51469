// The record of what a frame drew, for tests to read.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/kit/internal/frame_state.hpp"
#include "ui/kit/record.hpp"

namespace widgets {

namespace {

// Every drawn widget that the predicate accepts, in drawing order.
template <class Keep>
std::vector<const Drawn*> select(const std::vector<Drawn>& items, Keep keep) {
    // The result points into the vector passed in, so it holds only until that vector grows or
    // goes away.
    std::vector<const Drawn*> found;
    for (const auto& item : items) {
        if (keep(item)) {
            found.push_back(&item);
        }
    }
    return found;
}

}  // namespace

// Has to be called straight after the widget's ImGui item, because the identity, the rectangle and
// the visibility are read from the last item submitted.
void record(Drawn drawn, bool enabled) {
    FrameState& state = frame();
    // Both flags are taken and reset before the null check; otherwise, with no recording, they
    // would linger and mark a later widget.
    const bool ring = std::exchange(state.ring_drawn, false);
    const bool has_focus = std::exchange(state.focus_here, false);
    if (state.record == nullptr) {
        return;
    }
    const bool control = drawn.kind == Kind::Button || drawn.kind == Kind::SmallButton ||
                         drawn.kind == Kind::Checkbox;
    // The other kinds keep control at 0, which is how fold_labels() tells them from controls.
    if (control) {
        drawn.control = ImGui::GetItemID();
    }
    if (drawn.kind == Kind::Label) {
        drawn.list = state.list;
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    drawn.area = state.area;
    drawn.x0 = min.x;
    drawn.y0 = min.y;
    drawn.x1 = max.x;
    drawn.y1 = max.y;
    drawn.enabled = enabled;
    drawn.visible = ImGui::IsItemVisible();
    drawn.focused = ring;
    drawn.has_focus = has_focus;
    state.record->items.push_back(std::move(drawn));
}

const Drawn* Record::find(std::string_view text) const {
    const auto found = find_all(text);
    return found.empty() ? nullptr : found.front();
}

std::vector<const Drawn*> Record::find_all(std::string_view text) const {
    return select(items, [&](const Drawn& item) { return item.text == text; });
}

std::vector<const Drawn*> Record::of_kind(Kind kind) const {
    return select(items, [&](const Drawn& item) { return item.kind == kind; });
}

std::vector<const Drawn*> Record::in_area(std::string_view area) const {
    return select(items, [&](const Drawn& item) { return item.area == area; });
}

std::vector<std::string> Record::texts_in(std::string_view area) const {
    std::vector<std::string> texts;
    for (const auto& item : items) {
        const bool has_text = item.kind == Kind::Label || item.kind == Kind::Heading ||
                              item.kind == Kind::Button || item.kind == Kind::SmallButton;
        if (has_text && item.area == area) {
            texts.push_back(item.text);
        }
    }
    return texts;
}

// Taken before some widgets are drawn, the count is the index the first of them will get, which is
// what fold_labels() expects as its start.
std::size_t recorded() {
    const Record* record = frame().record;
    return record == nullptr ? 0 : record->items.size();
}

void fold_labels(std::size_t from, bool first_is_name) {
    Record* record = frame().record;
    if (record == nullptr || from > record->items.size()) {
        return;
    }
    auto& items = record->items;
    // The control the labels belong to: the last one drawn before them.
    Drawn* control = nullptr;
    // The test decrements after comparing, so the loop runs from the item before the labels down
    // to index 0, and not at all when from is 0, without unsigned wrap-around.
    for (std::size_t i = from; i-- > 0;) {
        if (items[i].control != 0) {
            control = &items[i];
            break;
        }
    }
    if (control == nullptr) {
        return;
    }
    for (std::size_t i = from; i < items.size(); ++i) {
        Drawn& label = items[i];
        if (label.kind != Kind::Label) {
            continue;
        }
        label.folded = true;
        // With first_is_name and labels A, B and C, the name becomes A and the description B and C
        // on separate lines. A later call with first_is_name false appends to that description.
        if (first_is_name && control->name.empty()) {
            control->name = label.text;
        } else {
            control->description += (control->description.empty() ? "" : "\n") + label.text;
        }
    }
}

// Only the address is kept, so the Record must outlive this object. Items already in it are not
// removed here.
Recording::Recording(Record& into) {
    frame().record = &into;
}
// Recording stops altogether instead of going back to an earlier Record, so nested recordings do
// not work.
Recording::~Recording() {
    frame().record = nullptr;
}

}  // namespace widgets
