#include "ui/kit/fonts.hpp"

#include <fcntl.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/files.hpp"
#include "words/words.hpp"

namespace fonts {
namespace {

// ImWchar is 16 bits in this build of Dear ImGui: everything outside the Basic Multilingual Plane
// is drawn as U+FFFD, so the glyph sets cover the BMP only.
using CodePoints = std::bitset<0x10000>;

struct FontState {
    // The CJK font file, whole, kept for the life of the context: the atlas reads it on rebuilds.
    std::string cjk_data;
    int cjk_face = 0;
    bool has_cjk = false;
    // Per size, every character the window's texts have asked for: a long note at body size
    // does not cost glyphs at the four other sizes.
    std::array<CodePoints, kSizes.size()> needed;
    std::array<std::vector<ImWchar>, kSizes.size()> ranges;
    std::array<ImFont*, kSizes.size()> by_size{};
    float density = 1.0f;  // pixels per point the atlas is rasterised for
    bool density_changed = false;
    bool pending = false;  // `needed` has grown since the atlas was built
    bool ever_built = false;
    bool rebuilt = false;  // since the last refresh_atlas answer
};

std::map<ImGuiContext*, std::unique_ptr<FontState>>& states() {
    static std::map<ImGuiContext*, std::unique_ptr<FontState>> all;
    return all;
}

void forget_context(ImGuiContext* context, ImGuiContextHook*) {
    states().erase(context);
}

FontState& state_of(ImGuiContext* context) {
    auto& all = states();
    auto found = all.find(context);
    if (found != all.end()) {
        return *found->second;
    }
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_context;
    ImGui::AddContextHook(context, &hook);
    return *all.emplace(context, std::make_unique<FontState>()).first->second;
}

FontState* find_state(ImGuiContext* context) {
    auto found = states().find(context);
    return found == states().end() ? nullptr : found->second.get();
}

// Marks the characters of a text; true when one of them was new.
bool add_code_points(CodePoints& set, std::string_view text) {
    bool added = false;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        p += n > 0 ? n : 1;
        if (c < 0x20 || c >= set.size()) {
            continue;
        }
        if (!set.test(c)) {
            set.set(c);
            added = true;
        }
    }
    return added;
}

std::vector<ImWchar> ranges_of(const CodePoints& set) {
    std::vector<ImWchar> ranges;
    for (std::size_t c = 1; c < set.size(); ++c) {
        if (!set.test(c)) {
            continue;
        }
        std::size_t last = c;
        while (last + 1 < set.size() && set.test(last + 1)) {
            ++last;
        }
        ranges.push_back(static_cast<ImWchar>(c));
        ranges.push_back(static_cast<ImWchar>(last));
        c = last;
    }
    ranges.push_back(0);
    return ranges;
}

void add_fonts(FontState& state, ImFontAtlas& atlas, bool with_cjk) {
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        // The built-in face comes first, so it keeps every character it has (Latin); the CJK
        // face only fills in what it lacks.
        ImFontConfig builtin;
        builtin.SizePixels = kSizes[i] * state.density;
        state.by_size[i] = atlas.AddFontDefault(&builtin);
        if (with_cjk && state.ranges[i].size() > 1) {
            ImFontConfig cjk;
            cjk.MergeMode = true;
            // The atlas copies font data it does not own: once per size, tens of megabytes for a
            // CJK collection. Hand it over as owned so that nothing is copied, then take the
            // ownership back at once, so the atlas never frees our single copy.
            cjk.FontDataOwnedByAtlas = true;
            cjk.FontNo = state.cjk_face;
            atlas.AddFontFromMemoryTTF(state.cjk_data.data(),
                                       static_cast<int>(state.cjk_data.size()),
                                       kSizes[i] * state.density, &cjk, state.ranges[i].data());
            atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        }
    }
}

void build(ImGuiContext* context, FontState& state) {
    ImGuiIO& io = context->IO;
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        state.ranges[i] = ranges_of(state.needed[i]);
    }
    add_fonts(state, atlas, state.has_cjk);
    if (!atlas.Build() && state.has_cjk) {
        // A file that reads but is no usable font: keep the built-in fonts rather than none.
        state.has_cjk = false;
        state.cjk_data.clear();
        state.cjk_data.shrink_to_fit();
        atlas.Clear();
        add_fonts(state, atlas, false);
        atlas.Build();
    }
    io.FontDefault = state.by_size[2];
    io.FontGlobalScale = 1.0f / state.density;  // glyphs of `density` pixels per point
    state.density_changed = false;
    state.pending = false;
    state.ever_built = true;
    state.rebuilt = true;
}

// The nearest of the window's sizes.
std::size_t size_index(float size) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < kSizes.size(); ++i) {
        if (std::fabs(kSizes[i] - size) < std::fabs(kSizes[best] - size)) {
            best = i;
        }
    }
    return best;
}

}  // namespace

bool install_cjk_font(ImGuiContext* context) {
    return install_cjk_font(context, platform::cjk_font_candidates());
}

bool install_cjk_font(ImGuiContext* context,
                      const std::vector<platform::FontCandidate>& candidates) {
    for (const auto& candidate : candidates) {
        auto bytes = files::read_regular_file(candidate.path);
        if (!bytes) {
            continue;
        }
        FontState& state = state_of(context);
        state.cjk_data = std::move(*bytes);
        state.cjk_face = candidate.face_index;
        state.has_cjk = true;
        for (auto& needed : state.needed) {
            add_code_points(needed, words::all_characters());
        }
        build(context, state);
        return true;
    }
    return false;
}

bool refresh_atlas(ImGuiContext* context) {
    FontState& state = state_of(context);
    if (!state.ever_built || state.density_changed || (state.has_cjk && state.pending)) {
        build(context, state);
    }
    return std::exchange(state.rebuilt, false);
}

void set_pixel_density(ImGuiContext* context, float pixels_per_point) {
    FontState& state = state_of(context);
    if (!(pixels_per_point > 0.0f)) {
        return;  // nothing measured: keep the current density
    }
    // Window sizes in whole pixels make the measured density jitter slightly; ignore that.
    if (std::fabs(pixels_per_point - state.density) >= 0.01f) {
        state.density = pixels_per_point;
        state.density_changed = true;
    }
}

ImFont* font_of_size(float size) {
    FontState* state = find_state(ImGui::GetCurrentContext());
    if (state == nullptr || !state->ever_built) {
        return nullptr;
    }
    return state->by_size[size_index(size)];
}

bool note_text(std::string_view text, float size) {
    FontState* state = find_state(ImGui::GetCurrentContext());
    if (state == nullptr || !state->has_cjk) {
        return false;  // without a CJK font there is nothing more to rasterise
    }
    if (add_code_points(state->needed[size_index(size)], text)) {
        state->pending = true;
    }
    return state->pending;
}

}  // namespace fonts
