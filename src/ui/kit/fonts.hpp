#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

struct ImGuiContext;
struct ImFont;

namespace fonts {

// The sizes, in points, of the window's texts: body 13, heading 18, and 11, 12 and 15.
inline constexpr std::array<float, 5> kSizes{11.0f, 12.0f, 13.0f, 15.0f, 18.0f};
inline constexpr float kBodySize = 13.0f;
inline constexpr float kHeadingSize = 18.0f;

// Adds the first readable CJK font behind the built-in fonts of both families; false when none
// of the candidates could be read (the context is then left alone).
bool install_cjk_font(ImGuiContext* context);
bool install_cjk_font(ImGuiContext* context,
                      const std::vector<platform::FontCandidate>& candidates);

// Called by the run loop before each new frame: when the texts drawn so far need glyphs the font
// atlas lacks, rebuilds the atlas with them. True when it was rebuilt, so the renderer must upload
// the font texture again.
bool refresh_atlas(ImGuiContext* context);

// Framebuffer pixels per point of the window (2 on a Retina display). The atlas is rasterised at
// that density and drawn scaled back to points, so text stays sharp; the next refresh_atlas
// rebuilds it when the density changed. A value that is not positive changes nothing.
void set_pixel_density(ImGuiContext* context, float pixels_per_point);

// The font of this size (the nearest of kSizes) in the current context; nullptr before the atlas
// has been built.
ImFont* font_of_size(float size);

// Notes the characters of a text the current frame draws at this size. True when some of them
// have no glyph in the atlas yet: refresh_atlas adds them, so another frame should follow soon.
bool note_text(std::string_view text, float size = kBodySize);

}  // namespace fonts
