// The accessible tree of a drawn frame.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/accessible.hpp"

namespace accessible {

namespace {

// A button's text carries spaces for its width; the reader wants the words.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    // Text of nothing but spaces gives an empty name; without this return, substr would throw for
    // a start of npos.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// These words become part of node ids, which diff matches from frame to frame, so two roles
// sharing a word would share one run of numbers.
const char* role_key(Role role) {
    switch (role) {
        case Role::Frame:
            return "frame";
        case Role::Heading:
            return "heading";
        case Role::Label:
            return "label";
        case Role::CheckBox:
            return "checkbox";
        case Role::PushButton:
            return "button";
        case Role::ProgressBar:
            return "progress";
        case Role::List:
            return "list";
        case Role::ListItem:
            return "item";
    }
    return "node";
}

// Nothing is returned for what has no node of its own. A label that belongs to a list (a nonzero
// list number) becomes an item of it.
std::optional<Role> role_of(const widgets::Drawn& drawn) {
    switch (drawn.kind) {
        case widgets::Kind::Heading:
            return Role::Heading;
        case widgets::Kind::Label:
            return drawn.list != 0 ? Role::ListItem : Role::Label;
        case widgets::Kind::Button:
        case widgets::Kind::SmallButton:
            return Role::PushButton;
        case widgets::Kind::Checkbox:
            return Role::CheckBox;
        case widgets::Kind::ProgressBar:
            return Role::ProgressBar;
        case widgets::Kind::Spinner:
        case widgets::Kind::Separator:
        case widgets::Kind::Gap:
            break;
    }
    return std::nullopt;
}

// Rounds the edges and takes the size from them, so rectangles that share an edge in points share
// it in pixels too. At scale 1.5 and origin 0, x from 1 to 4 gives edges 2 and 6, width 4;
// rounding the width 4.5 by itself would give 5 and overlap the neighbour.
Bounds bounds_of(float x0, float y0, float x1, float y1, const Placement& at) {
    const auto px = [&](float v, float origin) {
        const float at_pixel = origin + v * at.scale;
        // The cast cuts towards zero, so negative positions need the half subtracted: -2.6 becomes
        // -3.1, then -3.
        return static_cast<int>(at_pixel + (at_pixel < 0 ? -0.5f : 0.5f));  // to the nearest
    };
    Bounds b;
    b.x = px(x0, at.left);
    b.y = px(y0, at.top);
    b.width = px(x1, at.left) - b.x;
    b.height = px(y1, at.top) - b.y;
    return b;
}

}  // namespace

const Node* Tree::find(std::string_view id) const {
    for (const auto& node : nodes) {
        if (node.id == id) {
            return &node;
        }
    }
    return nullptr;
}

// Direct children only, found by a scan of all nodes, so they come in tree order. The frame's
// parent of -1 matches no index.
std::vector<std::size_t> Tree::children(std::size_t parent) const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].parent == static_cast<int>(parent)) {
            found.push_back(i);
        }
    }
    return found;
}

Tree build_tree(const widgets::Record& record, std::string_view title, const Placement& placement) {
    Tree tree;
    Node frame;
    frame.id = "frame";
    frame.role = Role::Frame;
    frame.name = title;
    frame.bounds = bounds_of(0, 0, placement.width, placement.height, placement);
    tree.nodes.push_back(std::move(frame));

    std::map<std::string, int> counts;  // nodes so far per panel and role, for their ids
    std::map<int, int> lists;           // a list's number in the frame -> its node's index
    // Reading order, as the keyboard's: the header, the body, then the footer (which is drawn
    // before the body); drawing order within each.
    std::vector<const widgets::Drawn*> in_order;
    for (const auto& drawn : record.items) {
        in_order.push_back(&drawn);
    }
    const auto rank = [](const widgets::Drawn* drawn) {
        return drawn->area == "header" ? 0 : drawn->area == "footer" ? 2 : 1;
    };
    // The sort must be stable, since rank is equal for everything within one area and the drawing
    // order there has to survive.
    std::stable_sort(in_order.begin(), in_order.end(),
                     [&](const auto* a, const auto* b) { return rank(a) < rank(b); });
    for (const widgets::Drawn* item : in_order) {
        const widgets::Drawn& drawn = *item;
        // This comes before the skip below because a spinner has no role and would otherwise never
        // mark the frame busy.
        if (drawn.kind == widgets::Kind::Spinner || drawn.kind == widgets::Kind::ProgressBar) {
            tree.nodes.front().busy = true;
        }
        const auto role = role_of(drawn);
        if (!role || drawn.folded) {
            continue;
        }
        int parent = 0;
        std::string scope = drawn.area;
        if (*role == Role::ListItem) {
            // The first item of a list creates the list's node, which therefore stands before its
            // items. An index is stored rather than a pointer, because push_back may move the
            // nodes.
            auto [at, fresh] = lists.try_emplace(drawn.list, 0);
            if (fresh) {
                Node list;
                list.role = Role::List;
                // Lists are numbered within their area rather than by drawn.list, so one more list
                // in the header leaves "body/list/0" as it is.
                list.id = drawn.area + "/list/" + std::to_string(counts[drawn.area + "/list"]++);
                list.parent = 0;
                list.enabled = drawn.enabled;
                at->second = static_cast<int>(tree.nodes.size());
                tree.nodes.push_back(std::move(list));
            }
            parent = at->second;
            scope = tree.nodes[static_cast<std::size_t>(parent)].id;
        }
        Node node;
        node.role = *role;
        node.parent = parent;
        // A control's id comes from its identity alone, so it survives a change of place: 0x1a2b
        // gives "c00001a2b". The nine characters and the terminator fit the buffer.
        if (drawn.control != 0) {
            char id[16];
            std::snprintf(id, sizeof id, "c%08x", static_cast<unsigned>(drawn.control));
            node.id = id;
            node.control = drawn.control;
        } else {
            const std::string key = scope + "/" + role_key(*role);
            // Numbers start at 0 for each key: "body/label/0", "body/label/1", or
            // "body/list/0/item/0" within a list. A label put in front takes over number 0, so
            // diff sees changed names and one node added at the end.
            node.id = key + "/" + std::to_string(counts[key]++);
        }
        node.name = trimmed(drawn.name.empty() ? drawn.text : drawn.name);
        node.description = drawn.description;
        node.enabled = drawn.enabled;
        node.focused = drawn.has_focus;
        node.checked = drawn.checked;
        if (drawn.kind == widgets::Kind::ProgressBar) {
            // Stays 0 when the text does not begin with a number.
            int percent = 0;  // what the bar reads: "52%" is 52
            std::from_chars(drawn.text.data(), drawn.text.data() + drawn.text.size(), percent);
            node.value = percent;
            node.name.clear();  // the reader says the value; the percentage is no name
        }
        node.bounds = bounds_of(drawn.x0, drawn.y0, drawn.x1, drawn.y1, placement);
        // A list spans its items.
        if (parent != 0) {
            Bounds& list = tree.nodes[static_cast<std::size_t>(parent)].bounds;
            const Bounds& item = node.bounds;
            // A new list has empty bounds at 0, 0. Joining those with the first item would stretch
            // the list to the screen's corner, so the first item's bounds are taken whole.
            if (list.width == 0 && list.height == 0) {
                list = item;
            } else {
                // Both far edges are worked out before x and y change, as they depend on the old
                // ones. A list at x 10, width 50, joined with an item at x 5, width 100, has its
                // right edge at 105, then x 5 and width 100.
                const int right = std::max(list.x + list.width, item.x + item.width);
                const int bottom = std::max(list.y + list.height, item.y + item.height);
                list.x = std::min(list.x, item.x);
                list.y = std::min(list.y, item.y);
                list.width = right - list.x;
                list.height = bottom - list.y;
            }
        }
        tree.nodes.push_back(std::move(node));
    }
    return tree;
}

}  // namespace accessible
