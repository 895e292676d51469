// The record of what a frame drew, for tests to read.
#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/kit/frame_state.hpp"
#include "ui/kit/record.hpp"

namespace widgets {

namespace {

// Every drawn widget that the predicate accepts, in drawing order.
template <class Keep>
std::vector<const Drawn*> select(const std::vector<Drawn>& items, Keep keep) {
    std::vector<const Drawn*> found;
    for (const auto& item : items) {
        if (keep(item)) {
            found.push_back(&item);
        }
    }
    return found;
}

}  // namespace

void record(Drawn drawn, bool enabled) {
    FrameState& state = frame();
    const bool ring = std::exchange(state.ring_drawn, false);
    if (state.record == nullptr) {
        return;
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

Recording::Recording(Record& into) {
    frame().record = &into;
}
Recording::~Recording() {
    frame().record = nullptr;
}

}  // namespace widgets
