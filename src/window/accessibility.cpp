// The window's place on the screen, for the accessible tree's bounds.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "window/internal/accessibility.hpp"
#include "window/internal/parts.hpp"

namespace window {

accessible::Placement placement_of(GLFWwindow* window) {
    int x = 0;
    int y = 0;
    glfwGetWindowPos(window, &x, &y);
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    return {static_cast<float>(x), static_cast<float>(y), coordinates_per_point(window), size.x,
            size.y};
}

}  // namespace window
