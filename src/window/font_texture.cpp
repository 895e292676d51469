// Keeping the GPU copy of the font atlas up to date.
#include "window/internal/font_texture.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "ui/kit/fonts.hpp"

namespace window {

bool FontTexture::update(ImGuiContext* context) {
    const bool rebuilt = fonts::refresh_atlas(context);
    if (!renderer_ready_) {
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        renderer_ready_ = true;
    } else if (rebuilt) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    } else {
        return false;
    }
    // The texture holds the glyphs now; the atlas's own copies of the pixels are not needed
    // until it is built again.
    ImGui::GetIO().Fonts->ClearTexData();
    return rebuilt;
}

}  // namespace window
