// The system's light or dark setting on Linux: the desktop settings portal
// (org.freedesktop.portal.Settings, namespace org.freedesktop.appearance), asked once and then
// listened to, over a private connection to the session bus. The D-Bus library is loaded by the
// thread that listens, and only when there is a session bus: the window's start does not load it
// and the libraries it brings.
#include <dbus/dbus.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/platform.hpp"

namespace platform {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
// The limit applies to each call, and one setting can take two calls. The wait falls on the
// listening thread.
constexpr int kCallTimeoutMs = 5000;

// The functions of the D-Bus library this file calls, looked up once it is loaded.
struct Dbus {
    // The types come from the library's header through decltype, which names the functions without
    // calling them, so the compiler checks each call while nothing has to be linked. Every pointer
    // is set in a table that load_dbus() returns.
    decltype(&::dbus_error_init) error_init = nullptr;
    decltype(&::dbus_error_free) error_free = nullptr;
    decltype(&::dbus_error_has_name) error_has_name = nullptr;
    decltype(&::dbus_connection_open_private) connection_open_private = nullptr;
    decltype(&::dbus_bus_register) bus_register = nullptr;
    decltype(&::dbus_bus_add_match) bus_add_match = nullptr;
    decltype(&::dbus_connection_close) connection_close = nullptr;
    decltype(&::dbus_connection_unref) connection_unref = nullptr;
    decltype(&::dbus_connection_set_exit_on_disconnect) connection_set_exit_on_disconnect = nullptr;
    decltype(&::dbus_connection_send_with_reply_and_block) connection_send_with_reply_and_block =
        nullptr;
    decltype(&::dbus_connection_read_write) connection_read_write = nullptr;
    decltype(&::dbus_connection_pop_message) connection_pop_message = nullptr;
    decltype(&::dbus_message_new_method_call) message_new_method_call = nullptr;
    decltype(&::dbus_message_append_args) message_append_args = nullptr;
    decltype(&::dbus_message_unref) message_unref = nullptr;
    decltype(&::dbus_message_is_signal) message_is_signal = nullptr;
    decltype(&::dbus_message_iter_init) message_iter_init = nullptr;
    decltype(&::dbus_message_iter_get_arg_type) message_iter_get_arg_type = nullptr;
    decltype(&::dbus_message_iter_get_basic) message_iter_get_basic = nullptr;
    decltype(&::dbus_message_iter_recurse) message_iter_recurse = nullptr;
    decltype(&::dbus_message_iter_next) message_iter_next = nullptr;
};

// The pointer's type is taken from the field passed in, and dlsym knows nothing of types. The name
// and the field must therefore be paired correctly by hand.
template <class Function>
bool look_up(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The D-Bus library, loaded for the life of the process; nothing when it cannot be loaded (the
// window then keeps its dark theme, as without a portal).
std::optional<Dbus> load_dbus() {
    // The versioned name selects the binary interface the header describes. Binding everything at
    // once makes an unresolved function fail here and not in a later call, and local scope keeps
    // the library's symbols from serving libraries loaded afterwards.
    void* library = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::nullopt;
    }
    Dbus d;
    const bool found =
        look_up(library, "dbus_error_init", d.error_init) &&
        look_up(library, "dbus_error_free", d.error_free) &&
        look_up(library, "dbus_error_has_name", d.error_has_name) &&
        look_up(library, "dbus_connection_open_private", d.connection_open_private) &&
        look_up(library, "dbus_bus_register", d.bus_register) &&
        look_up(library, "dbus_bus_add_match", d.bus_add_match) &&
        look_up(library, "dbus_connection_close", d.connection_close) &&
        look_up(library, "dbus_connection_unref", d.connection_unref) &&
        look_up(library, "dbus_connection_set_exit_on_disconnect",
                d.connection_set_exit_on_disconnect) &&
        look_up(library, "dbus_connection_send_with_reply_and_block",
                d.connection_send_with_reply_and_block) &&
        look_up(library, "dbus_connection_read_write", d.connection_read_write) &&
        look_up(library, "dbus_connection_pop_message", d.connection_pop_message) &&
        look_up(library, "dbus_message_new_method_call", d.message_new_method_call) &&
        look_up(library, "dbus_message_append_args", d.message_append_args) &&
        look_up(library, "dbus_message_unref", d.message_unref) &&
        look_up(library, "dbus_message_is_signal", d.message_is_signal) &&
        look_up(library, "dbus_message_iter_init", d.message_iter_init) &&
        look_up(library, "dbus_message_iter_get_arg_type", d.message_iter_get_arg_type) &&
        look_up(library, "dbus_message_iter_get_basic", d.message_iter_get_basic) &&
        look_up(library, "dbus_message_iter_recurse", d.message_iter_recurse) &&
        look_up(library, "dbus_message_iter_next", d.message_iter_next);
    // The chain stops at the first missing function, and a partly filled table is never handed
    // out. On success the handle is deliberately left open, since closing it could leave the
    // pointers dangling.
    if (!found) {
        ::dlclose(library);
        return std::nullopt;
    }
    return d;
}

// The session bus's address; nothing without one. Never the autolaunch a bare session bus
// request would try, which starts a bus of its own.
std::optional<std::string> session_bus_address() {
    // A variable that is set but empty counts as not set, here and for the runtime directory
    // below.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != '\0') {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return std::nullopt;
    }
    const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    std::error_code error;
    // The form with an error code reports an unreadable directory as no socket and does not throw.
    // With a runtime directory of /run/user/1000 the result is unix:path=/run/user/1000/bus.
    if (!std::filesystem::exists(socket, error)) {
        return std::nullopt;
    }
    return "unix:path=" + socket.string();
}

// A setting's number inside its variant (Read wraps it in one variant more than ReadOne).
std::optional<std::uint32_t> number_in(const Dbus& d, DBusMessageIter* iter) {
    // Unwraps as many variants as there are, so a 2 inside one variant or inside two gives 2
    // alike. The caller's iterator moves inward with it. An iterator past the last argument has no
    // type and gives nothing.
    while (d.message_iter_get_arg_type(iter) == DBUS_TYPE_VARIANT) {
        DBusMessageIter inner;
        d.message_iter_recurse(iter, &inner);
        *iter = inner;
    }
    if (d.message_iter_get_arg_type(iter) != DBUS_TYPE_UINT32) {
        return std::nullopt;
    }
    dbus_uint32_t value = 0;
    d.message_iter_get_basic(iter, &value);
    return value;
}

// Asks for one setting and blocks until the answer, an error or the timeout. The older method is
// tried only when the portal says it does not know the newer one; any other error ends the
// attempt, since a second call would most likely just wait again.
std::optional<std::uint32_t> read_setting(const Dbus& d, DBusConnection* bus, const char* key) {
    for (const char* method : {"ReadOne", "Read"}) {  // Read: portals before version 2
        DBusMessage* call = d.message_new_method_call(kPortal, kPath, kSettings, method);
        if (call == nullptr) {
            return std::nullopt;
        }
        // The library takes the address of each string pointer, so the constant needs a variable
        // of its own. The argument list must end with the invalid type.
        const char* space = kNamespace;
        d.message_append_args(call, DBUS_TYPE_STRING, &space, DBUS_TYPE_STRING, &key,
                              DBUS_TYPE_INVALID);
        DBusError error;
        d.error_init(&error);
        DBusMessage* reply =
            d.connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, &error);
        d.message_unref(call);
        // An error reply arrives here as a null reply with the error filled in. Its name must be
        // read before the error is freed.
        if (reply == nullptr) {
            const bool unknown_method = d.error_has_name(&error, DBUS_ERROR_UNKNOWN_METHOD);
            d.error_free(&error);
            if (unknown_method) {
                continue;
            }
            return std::nullopt;
        }
        DBusMessageIter iter;
        std::optional<std::uint32_t> value;
        if (d.message_iter_init(reply, &iter)) {
            // The number is copied out of the reply, so it stays valid after the reply is
            // released.
            value = number_in(d, &iter);
        }
        d.message_unref(reply);
        return value;
    }
    return std::nullopt;
}

// color-scheme: 1 prefers dark, 2 prefers light, 0 says nothing (dark, as without an answer).
// contrast: 1 asks for more.
void take(Appearance& appearance, std::string_view key, std::uint32_t value) {
    if (key == "color-scheme") {
        appearance.dark = value != 2;
    } else if (key == "contrast") {
        appearance.more_contrast = value == 1;
    }
}

// Runs on the listening thread until the bus goes, and calls changed on that same thread. Failing
// to load the library or reach the bus ends it without a call, so the caller keeps what it had.
void follow_portal(const std::string& address, const std::function<void(Appearance)>& changed) {
    const std::optional<Dbus> loaded = load_dbus();
    if (!loaded) {
        return;
    }
    const Dbus& d = *loaded;
    DBusError error;
    d.error_init(&error);
    DBusConnection* bus = d.connection_open_private(address.c_str(), &error);
    // A connection opened by address is not yet known to the bus; registering gives it the name
    // without which the bus will not carry its messages.
    if (bus == nullptr || d.bus_register(bus, &error) == FALSE) {
        d.error_free(&error);
        if (bus != nullptr) {
            // A private connection must be closed before its last reference is dropped, here and
            // at the end of the function.
            d.connection_close(bus);
            d.connection_unref(bus);
        }
        return;
    }
    // The library can end the whole process when a bus connection drops. With that turned off, a
    // lost bus only ends the loop below.
    d.connection_set_exit_on_disconnect(bus, FALSE);
    // Subscribing comes before the reads, because a change made between a read and a later
    // subscription would go unannounced. Without an error argument the call does not wait for the
    // bus to confirm the rule.
    d.bus_add_match(bus,
                    "type='signal',interface='org.freedesktop.portal.Settings',"
                    "member='SettingChanged',path='/org/freedesktop/portal/desktop',"
                    "arg0='org.freedesktop.appearance'",
                    nullptr);
    Appearance appearance;
    const auto scheme = read_setting(d, bus, "color-scheme");
    const auto contrast = read_setting(d, bus, "contrast");
    if (scheme) {
        take(appearance, "color-scheme", *scheme);
    }
    if (contrast) {
        take(appearance, "contrast", *contrast);
    }
    // One answer is enough to report, and the other setting then keeps its default. With no answer
    // at all nothing is reported, but the loop still listens for later changes.
    if (scheme || contrast) {
        changed(appearance);
    }
    // Waits for the portal's signals until the bus goes.
    while (d.connection_read_write(bus, -1) != FALSE) {
        // One wake-up can bring several messages or only part of one, so the queue is emptied
        // before waiting again. Each message taken from it is owned here and must be released,
        // whether or not it was the signal.
        while (DBusMessage* message = d.connection_pop_message(bus)) {
            if (d.message_is_signal(message, kSettings, "SettingChanged")) {
                // The signal carries the namespace, the key and the value in a variant, in that
                // order. Each type is checked before it is read, because reading a string from
                // another type would give a bad pointer. Both strings belong to the message and
                // must not be used after its release.
                DBusMessageIter iter;
                const char* space = nullptr;
                const char* key = nullptr;
                if (d.message_iter_init(message, &iter) &&
                    d.message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
                    d.message_iter_get_basic(&iter, &space);
                    if (d.message_iter_next(&iter) &&
                        d.message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
                        d.message_iter_get_basic(&iter, &key);
                        // The result need not be checked: if no value follows, number_in() finds
                        // no number and the signal changes nothing.
                        d.message_iter_next(&iter);
                        const auto value = number_in(d, &iter);
                        // The change is made on a copy and reported only when it makes a
                        // difference. Going from color-scheme 0 to 1 is dark both times, so
                        // changed is not called; going from 1 to 2 calls it.
                        Appearance next = appearance;
                        if (value && std::strcmp(space, kNamespace) == 0) {
                            take(next, key, *value);
                        }
                        if (next != appearance) {
                            appearance = next;
                            changed(appearance);
                        }
                    }
                }
            }
            d.message_unref(message);
        }
    }
    d.connection_close(bus);
    d.connection_unref(bus);
}

}  // namespace

// Returns at once. The callback runs later on another thread, possibly more than once, so whatever
// it refers to must stay valid for the rest of the process and allow use from there. Without a bus
// address no thread starts and the callback is never called.
void watch_appearance(std::function<void(Appearance)> changed) {
    const auto address = session_bus_address();
    if (!address) {
        return;
    }
    // It waits on the bus for the life of the process; the process ends without waiting for it.
    std::thread([address = *address, changed = std::move(changed)] {
        follow_portal(address, changed);
    }).detach();
}

}  // namespace platform
