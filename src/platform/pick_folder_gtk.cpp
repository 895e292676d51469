// The folder dialog on Linux and other X11/Wayland desktops: GTK's native file chooser, which uses
// the desktop portal where one runs and GTK's own dialog otherwise.
#ifndef __APPLE__

#include <gtk/gtk.h>

#include "platform/platform.hpp"

namespace platform {
namespace {

// It must not switch the process locale, which other code relies on.
bool gtk_ready() {
    static const bool ready = [] {
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

// Lets GTK finish what closing the dialog left pending, so that it is gone from the screen
// before control returns to the window.
void settle_gtk() {
    while (gtk_events_pending() != FALSE) {
        gtk_main_iteration_do(FALSE);
    }
}

}  // namespace

// At start rather than on first use: starting GTK clears DESKTOP_STARTUP_ID from the environment,
// which worker threads read (libcurl's proxy settings, the temporary folder), and changing the
// environment while another thread reads it is undefined.
void prepare_folder_picker() {
    (void)gtk_ready();
}

std::optional<std::filesystem::path> pick_folder(const std::string& title) {
    if (!gtk_ready()) {
        return std::nullopt;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser); name != nullptr) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
    settle_gtk();
    return chosen;
}

}  // namespace platform

#endif
