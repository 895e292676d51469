// The bridge from the window's accessible tree to the system's accessibility interface.
#pragma once

#include <memory>

#include "ui/kit/accessible.hpp"

struct GLFWwindow;

namespace window {

// The system's accessibility interface for the window: the accessible tree of every frame goes
// out to it, and a screen reader's actions come back as presses and focus for the next frame
// (widgets::press_control), through the same intents as a click.
class AccessibilityExport {
  public:
    virtual ~AccessibilityExport() = default;

    // The tree of the frame just drawn, and what changed since the one shown before.
    virtual void show(const accessible::Tree& tree, const accessible::Diff& diff) = 0;
    // Between frames, on the UI thread: runs what the system's side has waiting. True when the
    // loop was woken for that alone, so that no frame needs to be drawn for it.
    virtual bool pump() = 0;
};

// Starts the interface for the window; nothing where the system offers none (no session bus).
// Once per process.
std::unique_ptr<AccessibilityExport> start_accessibility(GLFWwindow* window);

// Where the window's content lies on the screen, for the tree's bounds.
accessible::Placement placement_of(GLFWwindow* window);

}  // namespace window
