// The GPU copy of the font atlas.
#pragma once

struct ImGuiContext;

namespace window {

// The GPU copy of the font atlas, kept up to date as the atlas grows with new characters.
class FontTexture {
  public:
    // Brings the texture up to date when the atlas had to grow; true when it did. The first call
    // makes the renderer's objects, the font texture among them, from the atlas as it is then:
    // start-up builds the atlas with the first view's characters, so the texture is made once.
    bool update(ImGuiContext* context);

  private:
    bool renderer_ready_ = false;
};

}  // namespace window
