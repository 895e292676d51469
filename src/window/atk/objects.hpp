// The ATK objects that stand for the accessible tree's nodes. A node with an action (a button, a
// checkbox) and a node with a value (a progress bar) need types of their own: the bridge reads
// the interfaces a type implements, not whether an object uses them.
#pragma once

#include <atk/atk.h>

#include <string_view>
#include <vector>

#include "ui/kit/accessible.hpp"
#include "window/atk/host.hpp"

namespace window::atk {

// What the exporter keeps for one node; its ATK object points back to it.
struct NodeData {
    accessible::Node node;
    AtkObject* object = nullptr;       // one reference, the exporter's
    AtkObject* parent = nullptr;       // not owned
    std::vector<AtkObject*> children;  // not owned, in order
};

// A new object for the node (one reference), pointing to `data`.
AtkObject* make_object(NodeData& data, AtkRole role);
// The object's node is gone: it answers as defunct from now on and acts on nothing.
void forget(AtkObject* object);

// Makes ATK's root the given object (the application) and names the toolkit, and keeps the host
// that screen readers' focus and press requests go to; before the bridge starts.
void set_root(AtkObject* root, const Host* host);
// The window's top-left corner on the screen, for extents relative to the window.
void set_window_origin(int x, int y);

}  // namespace window::atk
