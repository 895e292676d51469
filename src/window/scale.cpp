// The window's point/pixel scale and its smallest size.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "window/internal/parts.hpp"

namespace window {

namespace {

// Converts between the window's own coordinates, points and framebuffer pixels, so that layout can
// work in points whatever the display's density. coordinates_per_point supplies the factor for the
// other three functions; nothing is cached, so a changed scale is picked up at the next call.
constexpr int kMinWidth = 560;  // points
constexpr int kMinHeight = 460;

}  // namespace

float coordinates_per_point(GLFWwindow* window) {
#ifdef __APPLE__
    (void)window;
    return 1.0f;
#else
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f ? x : 1.0f;
#endif
}

float pixels_per_point(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    int pixels_wide = 0;
    int pixels_high = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &pixels_wide, &pixels_high);
    if (width <= 0 || pixels_wide <= 0) {
        return 0.0f;  // minimised: nothing to measure, the fonts keep their density
    }
    return static_cast<float>(pixels_wide) * coordinates_per_point(window) /
           static_cast<float>(width);
}

void set_minimum_size(GLFWwindow* window) {
    const float scale = coordinates_per_point(window);
    // Adding 0.5 before the cast rounds instead of truncating: at scale 1.25 the limits are 700 by
    // 575.
    glfwSetWindowSizeLimits(window, static_cast<int>(kMinWidth * scale + 0.5f),
                            static_cast<int>(kMinHeight * scale + 0.5f), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
}

void use_points(GLFWwindow* window) {
    const float scale = coordinates_per_point(window);
    if (scale == 1.0f) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    // The size is divided and the framebuffer scale multiplied by the same factor, so their
    // product, the size in pixels, is unchanged: at 1.5, a width of 1020 becomes 680. A second
    // call on the same values would scale them again.
    io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
    io.DisplayFramebufferScale =
        ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
    if (ImGui::IsMousePosValid(&io.MousePos)) {
        io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    }
}

}  // namespace window
