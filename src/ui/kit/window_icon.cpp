// The application's icon handed to the window (on Linux; macOS takes it from the bundle).
#include "ui/kit/window_icon.hpp"

#include <GLFW/glfw3.h>

#include <vector>

namespace widgets {

void set_window_icon(GLFWwindow* window) {
#ifdef __APPLE__
    (void)window;
#else
    std::vector<GLFWimage> images;
    for (std::size_t i = 0; i < icon::kImageCount; ++i) {
        // GLFW copies the pixels and never writes them.
        images.push_back({icon::kImages[i].size, icon::kImages[i].size,
                          const_cast<unsigned char*>(icon::kImages[i].pixels)});
    }
    glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
#endif
}

}  // namespace widgets
