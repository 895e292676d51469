#pragma once

#include <vector>

#include "platform/platform.hpp"

struct ImGuiContext;

namespace fonts {

// Adds the first readable CJK font behind the built-in fonts of both families; false when none
// of the candidates could be read (the context is then left alone).
bool install_cjk_font(ImGuiContext* context);
bool install_cjk_font(ImGuiContext* context, const std::vector<platform::FontCandidate>& candidates);

// Called by the run loop before each new frame: when the texts drawn so far need glyphs the font
// atlas lacks, rebuilds the atlas with them. True when it was rebuilt, so the renderer must upload
// the font texture again.
bool refresh_atlas(ImGuiContext* context);

}  // namespace fonts
