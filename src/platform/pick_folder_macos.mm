// The folder dialog on macOS: the system open panel, limited to one folder.
#import <AppKit/AppKit.h>

#include <functional>

#include "platform/platform.hpp"

namespace platform {

void prepare_folder_picker() {
    // AppKit needs nothing beyond what the window has already started.
}

std::optional<FolderPickerProblem> folder_picker_problem() {
    return std::nullopt;  // the open panel is part of the system
}

std::optional<std::filesystem::path> pick_folder(const std::string& title) {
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
