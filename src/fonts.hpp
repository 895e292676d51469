#pragma once

#include <vector>

#include "platform/platform.hpp"

struct ImGuiContext;

namespace fonts {

// Adds the first readable CJK font behind the built-in fonts of both families; false when none
// of the candidates could be read (the context is then left alone).
bool install_cjk_font(ImGuiContext* context);
bool install_cjk_font(ImGuiContext* context, const std::vector<platform::FontCandidate>& candidates);

}  // namespace fonts
