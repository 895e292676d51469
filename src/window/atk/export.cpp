// The accessible tree over ATK and the AT-SPI bridge: what Orca and other screen readers on Linux
// read. The bridge initialises once per process, and whoever calls it first owns the root: the
// window's own tree must be first (the folder dialog does not load GTK into this process).
// Built into the accessibility module, whose one exported function starts it.
#include <atk-bridge.h>
#include <atk/atk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "window/atk/glib_pump.hpp"
#include "window/atk/host.hpp"
#include "window/atk/objects.hpp"
#include "window/internal/accessibility.hpp"
#include "words/words.hpp"

namespace window {

namespace {

AtkRole atk_role(accessible::Role role) {
    switch (role) {
        case accessible::Role::Frame:
            return ATK_ROLE_FRAME;
        case accessible::Role::Heading:
            return ATK_ROLE_HEADING;
        case accessible::Role::Label:
            return ATK_ROLE_LABEL;
        case accessible::Role::CheckBox:
            return ATK_ROLE_CHECK_BOX;
        case accessible::Role::PushButton:
            return ATK_ROLE_PUSH_BUTTON;
        case accessible::Role::ProgressBar:
            return ATK_ROLE_PROGRESS_BAR;
        case accessible::Role::List:
            return ATK_ROLE_LIST;
        case accessible::Role::ListItem:
            return ATK_ROLE_LIST_ITEM;
    }
    return ATK_ROLE_UNKNOWN;
}

// How many of the parent's children come before the node at `index`, in tree order.
guint place_among_siblings(const accessible::Tree& tree, std::size_t index) {
    const int parent = tree.nodes[index].parent;
    guint place = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (tree.nodes[i].parent == parent) {
            ++place;
        }
    }
    return place;
}

class AtkExport final : public AccessibilityExport {
  public:
    explicit AtkExport(const atk::Host* host) : host_(host), pump_(host->wake) {}

    bool start() {
        application_.node.role = accessible::Role::Frame;
        application_.node.name = words::kTitle;
        AtkObject* app = atk::make_object(application_, ATK_ROLE_APPLICATION);
        atk::set_root(app, host_);
        return atk_bridge_adaptor_init(nullptr, nullptr) == 0;
    }

    void show(const accessible::Tree& tree, const accessible::Diff& diff) override {
        if (!tree.nodes.empty()) {
            atk::set_window_origin(tree.nodes.front().bounds.x, tree.nodes.front().bounds.y);
        }
        // Departed nodes leave first, last first, so that the indexes given with each removal
        // and each later insertion are right.
        for (const std::size_t index : diff.removed) {
            atk::NodeData& gone = *nodes_[index];
            atk::NodeData& parent = parent_of(gone);
            auto& siblings = parent.children;
            const auto at = std::find(siblings.begin(), siblings.end(), gone.object);
            if (at != siblings.end()) {
                const auto place = static_cast<guint>(at - siblings.begin());
                siblings.erase(at);
                g_signal_emit_by_name(parent.object, "children-changed::remove", place,
                                      gone.object);
            }
            atk::forget(gone.object);
            g_object_unref(gone.object);
            nodes_[index].reset();
        }
        // The kept nodes move to their new places; new ones come in tree order, parents first.
        std::unordered_map<std::string, std::unique_ptr<atk::NodeData>> kept;
        for (auto& node : nodes_) {
            if (node) {
                kept.emplace(node->node.id, std::move(node));
            }
        }
        std::vector<std::unique_ptr<atk::NodeData>> next(tree.nodes.size());
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
            if (const auto found = kept.find(tree.nodes[i].id); found != kept.end()) {
                next[i] = std::move(found->second);
            }
        }
        nodes_ = std::move(next);
        for (const std::size_t index : diff.added) {
            const accessible::Node& node = tree.nodes[index];
            auto data = std::make_unique<atk::NodeData>();
            data->node = node;
            data->parent = node.parent < 0 ? application_.object
                                           : nodes_[static_cast<std::size_t>(node.parent)]->object;
            atk::make_object(*data, atk_role(node.role));
            atk::NodeData& parent = parent_of(*data);
            const guint place = node.parent < 0 ? 0 : place_among_siblings(tree, index);
            parent.children.insert(parent.children.begin() + place, data->object);
            nodes_[index] = std::move(data);
            g_signal_emit_by_name(parent.object, "children-changed::add", place,
                                  nodes_[index]->object);
        }
        for (const auto& update : diff.updated) {
            atk::NodeData& data = *nodes_[update.index];
            data.node = tree.nodes[update.index];
            announce(data, update.changed);
        }
        if (!diff.empty()) {
            pump_.nudge();  // the events go out without waiting for other traffic
        }
    }

    bool pump() override { return pump_.turn(); }

  private:
    atk::NodeData& parent_of(const atk::NodeData& data) {
        if (data.parent == application_.object) {
            return application_;
        }
        for (auto& node : nodes_) {
            if (node && node->object == data.parent) {
                return *node;
            }
        }
        return application_;
    }

    // The events of a kept node's changes; the data holds the new node already.
    static void announce(const atk::NodeData& data, unsigned changed) {
        AtkObject* object = data.object;
        const accessible::Node& node = data.node;
        if ((changed & accessible::kName) != 0) {
            atk_object_set_name(object, node.name.c_str());
        }
        if ((changed & accessible::kDescription) != 0) {
            atk_object_set_description(object, node.description.c_str());
        }
        if ((changed & accessible::kEnabled) != 0) {
            atk_object_notify_state_change(object, ATK_STATE_ENABLED, node.enabled);
            atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, node.enabled);
        }
        if ((changed & accessible::kChecked) != 0) {
            atk_object_notify_state_change(object, ATK_STATE_CHECKED, node.checked);
        }
        if ((changed & accessible::kBusy) != 0) {
            atk_object_notify_state_change(object, ATK_STATE_BUSY, node.busy);
        }
        if ((changed & accessible::kValue) != 0) {
            g_object_notify(G_OBJECT(object), "accessible-value");
        }
        if ((changed & accessible::kFocused) != 0) {
            atk_object_notify_state_change(object, ATK_STATE_FOCUSED, node.focused);
        }
    }

    const atk::Host* host_;
    atk::GlibPump pump_;
    atk::NodeData application_;
    std::vector<std::unique_ptr<atk::NodeData>> nodes_;  // parallel to the last tree shown
};

}  // namespace

}  // namespace window

extern "C" __attribute__((visibility("default"))) window::AccessibilityExport*
korva_start_accessibility(const window::atk::Host* host) {
    auto bridge = std::make_unique<window::AtkExport>(host);
    if (!bridge->start()) {
        return nullptr;
    }
    return bridge.release();
}
static_assert(std::is_same_v<decltype(&korva_start_accessibility), window::atk::StartFunction>);
