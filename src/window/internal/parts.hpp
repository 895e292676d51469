// What the window module's files share among themselves.
#pragma once

struct GLFWwindow;

namespace window {

// Whether any input (or a change the window must be drawn again for) came since the last call.
bool take_input();
// Counts as input: the next frames settle like frames after a click.
void note_input();
// Whether input came that take_input has not taken yet.
bool input_pending();

// Follows the system's appearance from now on; before any other thread starts.
void follow_appearance();
// The window system is up: a change of appearance wakes the run loop from now on.
void appearance_events_ready();
// On the thread that draws: applies the theme of an appearance reported since the last call;
// true when it did, and the window must be drawn again.
bool apply_appearance_change();

// Window coordinates per point. macOS measures windows in points already; other systems measure
// them in pixels, and GLFW_SCALE_TO_MONITOR has sized the window by the monitor's content scale.
float coordinates_per_point(GLFWwindow* window);
// Framebuffer pixels per point: 2 on a Retina display, the monitor's content scale elsewhere;
// 0 while minimised.
float pixels_per_point(GLFWwindow* window);
// The minimum size in window coordinates, which follow the monitor's scale outside macOS.
void set_minimum_size(GLFWwindow* window);
// Makes Dear ImGui lay out in points whatever the window system measures in.
void use_points(GLFWwindow* window);

}  // namespace window
