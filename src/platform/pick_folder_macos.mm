// The folder dialog on macOS: the system open panel, limited to one folder.
#import <AppKit/AppKit.h>

#include <atomic>
#include <functional>

#include "platform/platform.hpp"

namespace platform {
namespace {

std::atomic<bool> dialogs_ended = false;

}  // namespace

void prepare_folder_picker() {
    // AppKit needs nothing beyond what the window has already started.
}

std::optional<FolderPickerProblem> folder_picker_problem() {
    return std::nullopt;  // the open panel is part of the system
}

// The open panel's modal loop runs on the main thread, which also serves the main queue: the panel
// is aborted there, as a cancel.
void end_folder_dialogs() {
    dialogs_ended = true;
    dispatch_async(dispatch_get_main_queue(), ^{
      if (NSApp.modalWindow != nil) {
          [NSApp abortModal];
      }
    });
}

std::optional<std::filesystem::path> pick_folder(const std::string& title) {
    if (dialogs_ended) {
        return std::nullopt;
    }
    @autoreleasepool {
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        NSString* text = [NSString stringWithUTF8String:title.c_str()];
        panel.title = text;
        panel.message = text;  // recent macOS shows the message, not the title
        panel.canChooseFiles = NO;
        panel.canChooseDirectories = YES;
        panel.allowsMultipleSelection = NO;
        panel.canCreateDirectories = YES;
        if ([panel runModal] != NSModalResponseOK || panel.URL == nil) {
            return std::nullopt;
        }
        return std::filesystem::path(panel.URL.fileSystemRepresentation);
    }
}

// The open panel runs the application's event loop, and with it the window's accessibility.
void while_picking_folder(std::function<void()>) {}

}  // namespace platform
