// What changed from one accessible tree to the next.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/kit/accessible.hpp"

namespace accessible {

namespace {

// The id, role and parent get no bit here: diff compares only kept nodes, for which these already
// agree.
unsigned changes(const Node& a, const Node& b) {
    unsigned changed = 0;
    const auto note = [&](bool differs, Changed bit) {
        if (differs) {
            changed |= bit;
        }
    };
    note(a.name != b.name, kName);
    note(a.description != b.description, kDescription);
    note(a.enabled != b.enabled, kEnabled);
    note(a.focused != b.focused, kFocused);
    note(a.checked != b.checked, kChecked);
    note(a.busy != b.busy, kBusy);
    note(a.value != b.value, kValue);
    note(a.bounds != b.bounds, kBounds);
    return changed;
}

}  // namespace

Diff diff(const Tree& before, const Tree& after) {
    std::unordered_map<std::string, std::size_t> old_index;
    for (std::size_t i = 0; i < before.nodes.size(); ++i) {
        // emplace leaves an existing entry alone, so an id that occurs twice finds the old node
        // with the lower index.
        old_index.emplace(before.nodes[i].id, i);
    }
    // kept[i]: the old index of the new node i, when it is kept. Parents come before their
    // children, so a node's parent is settled when the node is looked at.
    std::vector<std::optional<std::size_t>> kept(after.nodes.size());
    for (std::size_t i = 0; i < after.nodes.size(); ++i) {
        const Node& node = after.nodes[i];
        const auto found = old_index.find(node.id);
        if (found == old_index.end()) {
            continue;
        }
        const Node& old = before.nodes[found->second];
        // Parent indexes cannot be compared directly, because a node added earlier shifts them. If
        // a list moved from index 4 to 5, its item has parent 4 before and 5 now, and kept[5] == 4
        // shows that it is the same list. A child of a parent that was not kept is not kept
        // either.
        const bool same_parent =
            node.parent < 0 ? old.parent < 0
                            : kept[static_cast<std::size_t>(node.parent)] && old.parent >= 0 &&
                                  *kept[static_cast<std::size_t>(node.parent)] ==
                                      static_cast<std::size_t>(old.parent);
        if (old.role == node.role && same_parent) {
            kept[i] = found->second;
        }
    }
    // Siblings kept must keep their order: where they do not, the parent's children all come anew
    // (and so do theirs).
    for (std::size_t parent = 0; parent < after.nodes.size(); ++parent) {
        if (!kept[parent]) {
            continue;
        }
        std::optional<std::size_t> last;
        bool in_order = true;
        for (const std::size_t child : after.children(parent)) {
            if (kept[child]) {
                // Old indexes must rise from one kept sibling to the next: 2, 3, 5 passes, 2, 5, 3
                // does not. New siblings in between are skipped and do not break the order.
                in_order = in_order && (!last || *kept[child] > *last);
                last = kept[child];
            }
        }
        if (!in_order) {
            // One forward pass reaches the whole subtree: a parent comes before its children, so
            // it has been reset by the time they are looked at. The node `parent` itself stays
            // kept.
            for (std::size_t i = parent + 1; i < after.nodes.size(); ++i) {
                const int p = after.nodes[i].parent;
                if (p >= 0 && (static_cast<std::size_t>(p) == parent ||
                               (!kept[static_cast<std::size_t>(p)] &&
                                static_cast<std::size_t>(p) > parent))) {
                    kept[i].reset();
                }
            }
        }
    }

    Diff d;
    std::vector<bool> old_kept(before.nodes.size(), false);
    for (std::size_t i = 0; i < after.nodes.size(); ++i) {
        if (!kept[i]) {
            d.added.push_back(i);
            continue;
        }
        old_kept[*kept[i]] = true;
        if (const unsigned changed = changes(before.nodes[*kept[i]], after.nodes[i]); changed) {
            d.updated.push_back({i, changed});
        }
    }
    // Counting down puts children before their parents, which have lower indexes. The test comes
    // before the decrement, so the unsigned index ends after 0 without wrapping into the loop.
    for (std::size_t i = before.nodes.size(); i-- > 0;) {
        if (!old_kept[i]) {
            d.removed.push_back(i);
        }
    }
    return d;
}

}  // namespace accessible
