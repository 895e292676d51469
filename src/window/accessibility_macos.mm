// The accessible tree for VoiceOver: an NSAccessibilityElement for every node, children of the
// GLFW window's content view. AppKit asks and acts on the main thread, within the event handling
// of the run loop, so nothing needs pumping; a press is queued for the next frame like any other.
#define GLFW_EXPOSE_NATIVE_COCOA
#import <AppKit/AppKit.h>
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/widgets.hpp"
#include "window/internal/accessibility.hpp"
#include "window/internal/parts.hpp"

// A node with a control: pressing it (a button, a check box) is the control's press.
@interface KorvaControlElement : NSAccessibilityElement
@property(nonatomic) std::uint32_t control;
@end

@implementation KorvaControlElement
- (BOOL)accessibilityPerformPress {
    if (self.control == 0 || !self.isAccessibilityEnabled) {
        return NO;
    }
    widgets::press_control(self.control);
    window::note_input();
    glfwPostEmptyEvent();
    return YES;
}
- (void)setAccessibilityFocused:(BOOL)focused {
    if (focused && self.control != 0) {
        widgets::focus_control(self.control);
        window::note_input();
        glfwPostEmptyEvent();
    }
}
@end

namespace window {

namespace {

NSString* text(const std::string& s) {
    return [NSString stringWithUTF8String:s.c_str()];
}

NSAccessibilityRole role_of(accessible::Role role) {
    switch (role) {
        case accessible::Role::CheckBox:
            return NSAccessibilityCheckBoxRole;
        case accessible::Role::PushButton:
            return NSAccessibilityButtonRole;
        case accessible::Role::ProgressBar:
            return NSAccessibilityProgressIndicatorRole;
        case accessible::Role::List:
            return NSAccessibilityListRole;
        case accessible::Role::Frame:
        case accessible::Role::Heading:
        case accessible::Role::Label:
        case accessible::Role::ListItem:
            break;
    }
    return NSAccessibilityStaticTextRole;
}

class CocoaExport final : public AccessibilityExport {
  public:
    explicit CocoaExport(GLFWwindow* window) : view_([glfwGetCocoaWindow(window) contentView]) {}

    // The elements are made again from the tree whenever it changed: a few dozen nodes. The
    // notifications say what changed, so VoiceOver reads the new state, value or focus.
    void show(const accessible::Tree& tree, const accessible::Diff& diff) override {
        if (diff.empty() || tree.nodes.empty()) {
            return;
        }
        @autoreleasepool {
            update(tree, diff);
        }
    }

    bool pump() override { return false; }

  private:
    // Without automatic reference counting: the elements belong to the arrays that hold them.
    void update(const accessible::Tree& tree, const accessible::Diff& diff) {
        const accessible::Bounds& content = tree.nodes.front().bounds;
        const CGFloat height = view_.bounds.size.height;
        NSMutableArray* elements = [NSMutableArray array];
        std::vector<NSAccessibilityElement*> made(tree.nodes.size(), nil);
        for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
            const accessible::Node& node = tree.nodes[i];
            NSAccessibilityElement* element = nil;
            if (node.control != 0) {
                KorvaControlElement* control = [[[KorvaControlElement alloc] init] autorelease];
                control.control = node.control;
                element = control;
            } else {
                element = [[[NSAccessibilityElement alloc] init] autorelease];
            }
            element.accessibilityRole = role_of(node.role);
            element.accessibilityLabel = text(node.name);
            if (!node.description.empty()) {
                element.accessibilityHelp = text(node.description);
            }
            element.accessibilityEnabled = node.enabled;
            if (node.role == accessible::Role::CheckBox) {
                element.accessibilityValue = @(node.checked ? 1 : 0);
            } else if (node.value) {
                element.accessibilityValue = @(*node.value);
                element.accessibilityMinValue = @0;
                element.accessibilityMaxValue = @100;
            }
            // The toolkit's origin is the top-left corner, AppKit's the bottom-left one.
            const CGFloat x = node.bounds.x - content.x;
            const CGFloat top = node.bounds.y - content.y;
            element.accessibilityFrameInParentSpace = NSMakeRect(
                x, height - top - node.bounds.height, node.bounds.width, node.bounds.height);
            const bool in_list = node.parent > 0 && made[static_cast<std::size_t>(node.parent)];
            element.accessibilityParent =
                in_list ? made[static_cast<std::size_t>(node.parent)] : view_;
            made[i] = element;
            if (in_list) {
                NSAccessibilityElement* list = made[static_cast<std::size_t>(node.parent)];
                list.accessibilityChildren =
                    [(list.accessibilityChildren ?: @[]) arrayByAddingObject:element];
            } else {
                [elements addObject:element];
            }
        }
        view_.accessibilityChildren = elements;
        for (const auto& update : diff.updated) {
            NSAccessibilityElement* element = made[update.index];
            if (element == nil) {
                continue;
            }
            if ((update.changed & (accessible::kValue | accessible::kChecked)) != 0) {
                NSAccessibilityPostNotification(element, NSAccessibilityValueChangedNotification);
            }
            if ((update.changed & accessible::kName) != 0) {
                NSAccessibilityPostNotification(element, NSAccessibilityTitleChangedNotification);
            }
            if ((update.changed & accessible::kFocused) != 0 && tree.nodes[update.index].focused) {
                element.accessibilityFocused = YES;
                NSAccessibilityPostNotification(element,
                                                NSAccessibilityFocusedUIElementChangedNotification);
            }
        }
        if (!diff.added.empty() || !diff.removed.empty()) {
            NSAccessibilityPostNotification(view_, NSAccessibilityLayoutChangedNotification);
        }
    }

    NSView* view_;
};

}  // namespace

std::unique_ptr<AccessibilityExport> start_accessibility(GLFWwindow* window) {
    if (glfwGetCocoaWindow(window) == nil) {
        return nullptr;
    }
    return std::make_unique<CocoaExport>(window);
}

}  // namespace window
