// The application's own icon (assets/icon/korva.svg), rendered at build time into a few sizes.
#pragma once

#include <cstddef>

struct GLFWwindow;

namespace widgets {

namespace icon {

struct IconImage {
    int size = 0;                           // width and height in pixels
    const unsigned char* pixels = nullptr;  // size × size RGBA, rows from the top
};

extern const IconImage kImages[];
extern const std::size_t kImageCount;

}  // namespace icon

// Sets the icon on the window's title bar and task switcher. macOS takes the icon from the
// application bundle instead, so there it does nothing.
void set_window_icon(GLFWwindow* window);

}  // namespace widgets
