// The window's text sizes and fonts, and the atlas that holds their characters.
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

// The built-in fonts are faces compiled into the program (a proportional UI face, and a monospace
// face for the monospace family), sized so that one em is the size in points.
//
// Adds the first readable CJK font behind the built-in fonts of both families, scaled to the same
// em and on the same baseline; false when none of the candidates could be read (the context is
// then left alone). The file is mapped, not read: only the glyphs the texts use are touched.
bool install_cjk_font(ImGuiContext* context);
bool install_cjk_font(ImGuiContext* context,
                      const std::vector<platform::FontCandidate>& candidates);

// The bytes of the built-in faces as compiled in: the proportional face and the monospace one.
std::string_view builtin_face();
std::string_view builtin_mono_face();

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
// The monospace family's font, at body size; nullptr before the atlas has been built.
ImFont* mono_font();
// The size in points a font of this set stands for (its line is taller than that).
float size_in_points(const ImFont* font);

// Notes the characters of a text the current frame draws at this size. True when some of them
// have no glyph in the atlas yet: refresh_atlas adds them, so another frame should follow soon.
bool note_text(std::string_view text, float size = kBodySize);
// The same for a text drawn in the monospace family.
bool note_mono_text(std::string_view text);

}  // namespace fonts
