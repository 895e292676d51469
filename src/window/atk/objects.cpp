// ATK object types over the accessible tree's nodes.
#include "window/atk/objects.hpp"

#include <algorithm>

namespace window::atk {

namespace {

// Answers ATK's calls from the NodeData records the exporter keeps. make_object picks one of three
// GObject types by what the node offers, and the functions installed in that type's class and
// interface tables reach the node through data_of. Reads are answered from the node as it stands
// at the call, while focus and press requests go out through the host stored by set_root, which
// therefore has to run before one can arrive. After forget an object may outlive its node, so
// functions that read the node test for null data first.
struct KorvaAccessible {
    // Must stay the first member: GObject treats the instance as its parent type, and the casts in
    // data_of and make_object rely on both having the same address.
    AtkObject parent;
    // Borrowed. Null after forget, and also until make_object sets it, since g_object_new fills a
    // new instance with zeros.
    NodeData* data;
};
struct KorvaAccessibleClass {
    AtkObjectClass parent;
};

// Stored without a reference or ownership: the caller of set_root keeps both the object and the
// host alive.
AtkObject* root = nullptr;
const Host* host = nullptr;
int window_x = 0;
int window_y = 0;

// Takes an untyped pointer so that AtkObject, AtkComponent, AtkAction and AtkValue pointers all
// fit. Nothing checks the type, so the object, or a parent looked up through it, must come from
// make_object.
NodeData* data_of(gpointer object) {
    return static_cast<KorvaAccessible*>(object)->data;
}

gint n_children(AtkObject* object) {
    const NodeData* data = data_of(object);
    return data == nullptr ? 0 : static_cast<gint>(data->children.size());
}

AtkObject* ref_child(AtkObject* object, gint index) {
    const NodeData* data = data_of(object);
    if (data == nullptr || index < 0 || static_cast<std::size_t>(index) >= data->children.size()) {
        return nullptr;
    }
    // The caller receives a reference of its own; the children list holds none that could be given
    // away.
    return ATK_OBJECT(g_object_ref(data->children[static_cast<std::size_t>(index)]));
}

// Searches the parent's children, so the third child answers 2. The answer is -1 with no parent,
// with a parent already forgotten, or when the parent does not list the object.
gint index_in_parent(AtkObject* object) {
    const NodeData* data = data_of(object);
    if (data == nullptr || data->parent == nullptr) {
        return -1;
    }
    const NodeData* parent = data_of(data->parent);
    if (parent == nullptr) {
        return -1;
    }
    const auto at = std::find(parent->children.begin(), parent->children.end(), object);
    return at == parent->children.end() ? -1 : static_cast<gint>(at - parent->children.begin());
}

// Builds a new set on each call, which the caller owns. A forgotten object reports DEFUNCT and no
// other state.
AtkStateSet* ref_state_set(AtkObject* object) {
    AtkStateSet* states = atk_state_set_new();
    const NodeData* data = data_of(object);
    if (data == nullptr) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    const accessible::Node& node = data->node;
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
    if (node.enabled) {
        atk_state_set_add_state(states, ATK_STATE_ENABLED);
        atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    }
    if (node.control != 0) {
        atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    }
    if (node.focused) {
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    }
    if (node.role == accessible::Role::CheckBox) {
        atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
        if (node.checked) {
            atk_state_set_add_state(states, ATK_STATE_CHECKED);
        }
    }
    if (node.busy) {
        atk_state_set_add_state(states, ATK_STATE_BUSY);
    }
    if (node.role == accessible::Role::Frame) {
        atk_state_set_add_state(states, ATK_STATE_ACTIVE);
    }
    return states;
}

// Runs for the plain type. The action and value types pass no class function of their own, because
// GObject copies the parent's filled table into theirs.
void class_init(gpointer klass, gpointer) {
    auto* object_class = static_cast<AtkObjectClass*>(klass);
    object_class->get_n_children = n_children;
    object_class->ref_child = ref_child;
    object_class->get_index_in_parent = index_in_parent;
    object_class->ref_state_set = ref_state_set;
}

// AtkComponent: where the node lies, and taking the keyboard focus.
void get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                 AtkCoordType type) {
    const NodeData* data = data_of(component);
    const accessible::Bounds b = data != nullptr ? data->node.bounds : accessible::Bounds{};
    int left = b.x;
    int top = b.y;
    // Bounds are kept in screen coordinates, so other coordinate types subtract an origin: a node
    // at x 340 in a window at x 300 answers 40. Without a live parent, a parent-relative request
    // gets screen coordinates.
    if (type == ATK_XY_WINDOW) {
        left -= window_x;
        top -= window_y;
    } else if (type == ATK_XY_PARENT && data != nullptr && data->parent != nullptr &&
               data_of(data->parent) != nullptr) {
        left -= data_of(data->parent)->node.bounds.x;
        top -= data_of(data->parent)->node.bounds.y;
    }
    *x = left;
    *y = top;
    *width = b.width;
    *height = b.height;
}

// TRUE means that the request was handed to the host, not that the focus has already moved.
gboolean grab_focus(AtkComponent* component) {
    const NodeData* data = data_of(component);
    if (data == nullptr || data->node.control == 0 || !data->node.enabled) {
        return FALSE;
    }
    host->focus_control(data->node.control);
    return TRUE;
}

void component_init(gpointer iface, gpointer) {
    auto* component = static_cast<AtkComponentIface*>(iface);
    component->get_extents = get_extents;
    component->grab_focus = grab_focus;
}

// AtkAction: "click" presses a button and toggles a checkbox, in the next frame. Actions arrive
// inside GLib's dispatch, between frames: they are queued, never applied here.
gint n_actions(AtkAction* action) {
    const NodeData* data = data_of(action);
    return data != nullptr && data->node.control != 0 ? 1 : 0;
}

gboolean do_action(AtkAction* action, gint index) {
    const NodeData* data = data_of(action);
    // Index 0 is the one action there is. A disabled control still counts it in n_actions, but the
    // press is refused here.
    if (index != 0 || data == nullptr || data->node.control == 0 || !data->node.enabled) {
        return FALSE;
    }
    host->press_control(data->node.control);
    return TRUE;
}

const gchar* action_name(AtkAction*, gint index) {
    return index == 0 ? "click" : nullptr;
}

void action_init(gpointer iface, gpointer) {
    auto* action = static_cast<AtkActionIface*>(iface);
    action->get_n_actions = n_actions;
    action->do_action = do_action;
    action->get_name = action_name;
}

// AtkValue: a progress bar's percentage, 0 to 100.
double value_of(gpointer object) {
    // Gives 0 for a forgotten node or one without a value; the number is passed on unclamped.
    const NodeData* data = data_of(object);
    return data != nullptr && data->node.value ? *data->node.value : 0.0;
}

void set_double(GValue* value, double number) {
    // g_value_init needs a GValue that holds no type yet, and it must come before the number is
    // set.
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, number);
}

void current_value(AtkValue* object, GValue* value) {
    set_double(value, value_of(object));
}
void minimum_value(AtkValue*, GValue* value) {
    set_double(value, 0.0);
}
void maximum_value(AtkValue*, GValue* value) {
    set_double(value, 100.0);
}
void value_and_text(AtkValue* object, gdouble* value, gchar** text) {
    *value = value_of(object);
    // The caller may not want the text; otherwise it frees the string with g_free. The cast cuts
    // off the fraction, so 99.9 reads "99%".
    if (text != nullptr) {
        *text = g_strdup_printf("%d%%", static_cast<int>(*value));
    }
}
AtkRange* range(AtkValue*) {
    return atk_range_new(0.0, 100.0, nullptr);
}

void value_init(gpointer iface, gpointer) {
    // Fills both AtkValue's older calls for current, minimum and maximum and its newer ones for
    // text and range, so a caller of either kind gets the same numbers. No setter is installed:
    // the value is read-only.
    auto* value = static_cast<AtkValueIface*>(iface);
    value->get_current_value = current_value;
    value->get_minimum_value = minimum_value;
    value->get_maximum_value = maximum_value;
    value->get_value_and_text = value_and_text;
    value->get_range = range;
}

// A null `init` leaves the parent's class functions in force. A type name can be registered once
// per process, so the callers keep the result in a function-local static.
GType register_type(GType parent, const char* name, GClassInitFunc init, GType iface,
                    GInterfaceInitFunc iface_init) {
    GTypeInfo info{};
    info.class_size = sizeof(KorvaAccessibleClass);
    info.class_init = init;
    info.instance_size = sizeof(KorvaAccessible);
    const GType type = g_type_register_static(parent, name, &info, GTypeFlags(0));
    const GInterfaceInfo implementation{iface_init, nullptr, nullptr};
    g_type_add_interface_static(type, iface, &implementation);
    return type;
}

GType plain_type() {
    static const GType type = register_type(ATK_TYPE_OBJECT, "KorvaAccessible", class_init,
                                            ATK_TYPE_COMPONENT, component_init);
    return type;
}
// Calling plain_type first registers the parent, from which this type inherits the tree functions
// and AtkComponent.
GType action_type() {
    static const GType type =
        register_type(plain_type(), "KorvaAccessibleAction", nullptr, ATK_TYPE_ACTION, action_init);
    return type;
}
GType value_type() {
    static const GType type =
        register_type(plain_type(), "KorvaAccessibleValue", nullptr, ATK_TYPE_VALUE, value_init);
    return type;
}

AtkObject* get_root() {
    return root;
}
const gchar* toolkit_name() {
    return "Korva";
}
const gchar* toolkit_version() {
    return "1";
}

}  // namespace

AtkObject* make_object(NodeData& data, AtkRole role) {
    GType type = plain_type();
    // A control comes before a value: a node with both gets AtkAction and no AtkValue.
    if (data.node.control != 0) {
        type = action_type();
    } else if (data.node.value) {
        type = value_type();
    }
    auto* object = static_cast<KorvaAccessible*>(g_object_new(type, nullptr));
    // Keeps the address, so the NodeData must neither move nor be destroyed until forget is
    // called.
    object->data = &data;
    AtkObject* atk_object = ATK_OBJECT(object);
    atk_object_set_role(atk_object, role);
    atk_object_set_name(atk_object, data.node.name.c_str());
    atk_object_set_description(atk_object, data.node.description.c_str());
    // The parent's object has to exist already, so parents are made before their children. The
    // parent's own children list is left to the caller.
    if (data.parent != nullptr) {
        atk_object_set_parent(atk_object, data.parent);
    }
    data.object = atk_object;
    return atk_object;
}

void forget(AtkObject* object) {
    // Cleared before the notification, so that a listener asking for the states during the signal
    // already gets DEFUNCT. The exporter's reference is not released here.
    static_cast<KorvaAccessible*>(static_cast<void*>(object))->data = nullptr;
    atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
}

void set_root(AtkObject* object, const Host* window_host) {
    root = object;
    host = window_host;
    // Writes into the AtkUtil class itself, which holds for the whole process. The class reference
    // is kept, so the table stays loaded with these functions.
    auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = get_root;
    util->get_toolkit_name = toolkit_name;
    util->get_toolkit_version = toolkit_version;
}

// Until the first call the origin is 0, 0 and window extents equal screen extents; after a move
// they are right again once this is called.
void set_window_origin(int x, int y) {
    window_x = x;
    window_y = y;
}

}  // namespace window::atk
