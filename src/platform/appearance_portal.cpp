// The system's light or dark setting on Linux: the desktop settings portal
// (org.freedesktop.portal.Settings, namespace org.freedesktop.appearance), asked once and then
// listened to, over a private connection to the session bus.
#include <dbus/dbus.h>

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
constexpr int kCallTimeoutMs = 5000;

// The session bus's address; nothing without one. Never the autolaunch a bare session bus
// request would try, which starts a bus of its own.
std::optional<std::string> session_bus_address() {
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
    if (!std::filesystem::exists(socket, error)) {
        return std::nullopt;
    }
    return "unix:path=" + socket.string();
}

// A setting's number inside its variant (Read wraps it in one variant more than ReadOne).
std::optional<std::uint32_t> number_in(DBusMessageIter* iter) {
    while (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_VARIANT) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        *iter = inner;
    }
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_UINT32) {
        return std::nullopt;
    }
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(iter, &value);
    return value;
}

std::optional<std::uint32_t> read_setting(DBusConnection* bus, const char* key) {
    for (const char* method : {"ReadOne", "Read"}) {  // Read: portals before version 2
        DBusMessage* call = dbus_message_new_method_call(kPortal, kPath, kSettings, method);
        if (call == nullptr) {
            return std::nullopt;
        }
        const char* space = kNamespace;
        dbus_message_append_args(call, DBUS_TYPE_STRING, &space, DBUS_TYPE_STRING, &key,
                                 DBUS_TYPE_INVALID);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, &error);
        dbus_message_unref(call);
        if (reply == nullptr) {
            const bool unknown_method = dbus_error_has_name(&error, DBUS_ERROR_UNKNOWN_METHOD);
            dbus_error_free(&error);
            if (unknown_method) {
                continue;
            }
            return std::nullopt;
        }
        DBusMessageIter iter;
        std::optional<std::uint32_t> value;
        if (dbus_message_iter_init(reply, &iter)) {
            value = number_in(&iter);
        }
        dbus_message_unref(reply);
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

void follow_portal(const std::string& address, const std::function<void(Appearance)>& changed) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
    if (bus == nullptr || dbus_bus_register(bus, &error) == FALSE) {
        dbus_error_free(&error);
        if (bus != nullptr) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
        return;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    dbus_bus_add_match(bus,
                       "type='signal',interface='org.freedesktop.portal.Settings',"
                       "member='SettingChanged',path='/org/freedesktop/portal/desktop',"
                       "arg0='org.freedesktop.appearance'",
                       nullptr);
    Appearance appearance;
    const auto scheme = read_setting(bus, "color-scheme");
    const auto contrast = read_setting(bus, "contrast");
    if (scheme) {
        take(appearance, "color-scheme", *scheme);
    }
    if (contrast) {
        take(appearance, "contrast", *contrast);
    }
    if (scheme || contrast) {
        changed(appearance);
    }
    // Waits for the portal's signals until the bus goes.
    while (dbus_connection_read_write(bus, -1) != FALSE) {
        while (DBusMessage* message = dbus_connection_pop_message(bus)) {
            if (dbus_message_is_signal(message, kSettings, "SettingChanged")) {
                DBusMessageIter iter;
                const char* space = nullptr;
                const char* key = nullptr;
                if (dbus_message_iter_init(message, &iter) &&
                    dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
                    dbus_message_iter_get_basic(&iter, &space);
                    if (dbus_message_iter_next(&iter) &&
                        dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
                        dbus_message_iter_get_basic(&iter, &key);
                        dbus_message_iter_next(&iter);
                        const auto value = number_in(&iter);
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
            dbus_message_unref(message);
        }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
}

}  // namespace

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
