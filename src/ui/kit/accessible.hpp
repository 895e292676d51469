// What a screen reader is shown of the window: a tree of accessible nodes made from the record of
// the frame just drawn, and what changed since the frame before. Platform-neutral; the window's
// exporters hand it to the system's accessibility interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/record.hpp"

namespace accessible {

enum class Role : std::uint8_t {
    Frame,
    Heading,
    Label,
    CheckBox,
    PushButton,
    ProgressBar,
    List,
    ListItem,
};

struct Bounds {
    int x = 0, y = 0, width = 0, height = 0;  // in screen pixels
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Node {
    // Stays the same from frame to frame while the node stands for the same thing: a control's
    // identity, otherwise its panel, role and place among the panel's nodes of that role.
    std::string id;
    int parent = -1;  // the parent's index in the tree; -1 for the frame, the root
    Role role = Role::Label;
    std::string name;         // the visible text
    std::string description;  // a checkbox's lines under its label
    bool enabled = true;
    bool focused = false;
    bool checked = false;
    bool busy = false;         // the frame, while something is under way
    std::optional<int> value;  // progress bars: 0..100
    Bounds bounds;
    std::uint32_t control = 0;  // what an action reaches (widgets::press_control), 0 for none
};

// Nodes in reading order, every parent before its children; the frame first.
struct Tree {
    std::vector<Node> nodes;

    // The node of this id, or nullptr.
    const Node* find(std::string_view id) const;
    // The indexes of a node's children, in order.
    std::vector<std::size_t> children(std::size_t parent) const;
};

// Where the window's content lies on the screen: its top-left corner in screen pixels, and the
// pixels per point of the toolkit's coordinates.
struct Placement {
    float left = 0, top = 0;
    float scale = 1;
    float width = 0, height = 0;  // the content's size in points
};

// The tree of one drawn frame: the frame node named `title`, then every heading, label, control,
// progress bar and list in reading order (header, body, footer; drawing order within each). Labels
// read as part of a control are left out; a spinner or a progress bar makes the frame busy.
Tree build_tree(const widgets::Record& record, std::string_view title, const Placement& placement);

// What changed about one node kept from the last tree.
enum Changed : unsigned {
    kName = 1u << 0,
    kDescription = 1u << 1,
    kEnabled = 1u << 2,
    kFocused = 1u << 3,
    kChecked = 1u << 4,
    kBusy = 1u << 5,
    kValue = 1u << 6,
    kBounds = 1u << 7,
};

struct Update {
    std::size_t index = 0;  // in the new tree
    unsigned changed = 0;   // Changed bits
};

// From one tree to the next. Nodes are kept when their id, role and parent are the same and their
// siblings kept stay in the same order; every other node goes and comes anew.
struct Diff {
    std::vector<std::size_t> removed;  // indexes in the old tree, last first: children before
                                       // their parents, later siblings before earlier ones
    std::vector<std::size_t> added;    // indexes in the new tree, in tree order
    std::vector<Update> updated;       // kept nodes that changed, in tree order
    bool empty() const { return removed.empty() && added.empty() && updated.empty(); }
};

Diff diff(const Tree& before, const Tree& after);

}  // namespace accessible
