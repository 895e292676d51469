// The system's appearance on macOS: the application's effective appearance (light or dark) and
// the accessibility setting "increase contrast", read again whenever either changes.
#import <AppKit/AppKit.h>

#include <functional>
#include <memory>
#include <utility>

#include "platform/platform.hpp"

namespace platform {

namespace {

Appearance read_appearance() {
    Appearance appearance;
    NSAppearanceName name = [NSApp.effectiveAppearance
        bestMatchFromAppearancesWithNames:@[ NSAppearanceNameAqua, NSAppearanceNameDarkAqua ]];
    appearance.dark = ![name isEqualToString:NSAppearanceNameAqua];
    appearance.more_contrast =
        NSWorkspace.sharedWorkspace.accessibilityDisplayShouldIncreaseContrast == YES;
    return appearance;
}

}  // namespace

void watch_appearance(std::function<void(Appearance)> changed) {
    auto shared = std::make_shared<std::function<void(Appearance)>>(std::move(changed));
    // NSApp exists once the window system is up: the first reading waits for the main run loop,
    // which the window's event handling turns.
    dispatch_async(dispatch_get_main_queue(), ^{
      (*shared)(read_appearance());
    });
    [NSDistributedNotificationCenter.defaultCenter
        addObserverForName:@"AppleInterfaceThemeChangedNotification"
                    object:nil
                     queue:NSOperationQueue.mainQueue
                usingBlock:^(NSNotification*) {
                  (*shared)(read_appearance());
                }];
    [NSWorkspace.sharedWorkspace.notificationCenter
        addObserverForName:NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification
                    object:nil
                     queue:NSOperationQueue.mainQueue
                usingBlock:^(NSNotification*) {
                  (*shared)(read_appearance());
                }];
}

}  // namespace platform
