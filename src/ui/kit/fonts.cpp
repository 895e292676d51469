// The window's fonts: the built-in faces, the system faces added for Chinese characters, and the
// atlas that grows as new characters are drawn.
#include "ui/kit/fonts.hpp"

#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace fonts::embedded {
extern const unsigned char ui_face[];
extern const std::size_t ui_face_size;
extern const unsigned char mono_face[];
extern const std::size_t mono_face_size;
}  // namespace fonts::embedded

namespace fonts {
namespace {

// Lets the whole pages of read-only bytes that are mapped from a file go: they stay in the
// system's file cache, not in this process, and come back when they are read again.
void release_pages(const void* data, std::size_t size) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + size) / page * page;
    if (page > 0 && last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

// A font file mapped into memory: FreeType reads only the tables and glyphs it needs, so a CJK
// collection of tens of megabytes costs resident memory for those pages alone.
class MappedFile {
  public:
    static std::unique_ptr<MappedFile> open(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        struct stat info {};
        std::unique_ptr<MappedFile> file;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            file.reset(new MappedFile);
            file->size_ = static_cast<std::size_t>(info.st_size);
            if (file->size_ > 0) {
                void* at = ::mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (at == MAP_FAILED) {
                    file.reset();
                } else {
                    file->data_ = at;
                }
            }
        }
        ::close(fd);
        return file;
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Dear ImGui takes font data as mutable; the mapping is read-only and it only reads.
    void* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    MappedFile() = default;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// One FreeType library for measuring faces and asking which characters they have.
FT_Library freetype() {
    static FT_Library library = [] {
        FT_Library made = nullptr;
        return FT_Init_FreeType(&made) == 0 ? made : nullptr;
    }();
    return library;
}

// A face opened on bytes that outlive it; closed with the object.
class Face {
  public:
    Face(const void* data, std::size_t size, int index) {
        if (freetype() == nullptr || data == nullptr || size == 0 ||
            FT_New_Memory_Face(freetype(), static_cast<const FT_Byte*>(data),
                               static_cast<FT_Long>(size), index, &face_) != 0) {
            face_ = nullptr;
        }
    }
    ~Face() {
        if (face_ != nullptr) {
            FT_Done_Face(face_);
        }
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    bool usable() const { return face_ != nullptr && face_->units_per_EM > 0; }
    // Dear ImGui sizes a face by its ascender minus descender; this many of those make one em.
    float height_per_em() const {
        if (!usable()) {
            return 1.0f;
        }
        const float height = static_cast<float>(face_->ascender - face_->descender);
        return height > 0.0f ? height / static_cast<float>(face_->units_per_EM) : 1.0f;
    }
    bool has(unsigned int c) const { return usable() && FT_Get_Char_Index(face_, c) != 0; }

  private:
    FT_Face face_ = nullptr;
};

const Face& ui_face() {
    static const Face face(embedded::ui_face, embedded::ui_face_size, 0);
    return face;
}
const Face& mono_face() {
    static const Face face(embedded::mono_face, embedded::mono_face_size, 0);
    return face;
}

// ImWchar is 16 bits in this build of Dear ImGui: everything outside the Basic Multilingual Plane
// is drawn as U+FFFD, so the glyph sets cover the BMP only.
using CodePoints = std::bitset<0x10000>;

// Families: the proportional one at every size, the monospace one at body size.
constexpr std::size_t kMono = kSizes.size();
constexpr std::size_t kFaces = kSizes.size() + 1;

struct FontState {
    // The CJK font file, mapped for the life of the context: the atlas reads it on rebuilds.
    std::unique_ptr<MappedFile> cjk_file;
    int cjk_face = 0;
    // Measured when a font first merges the CJK face, just before the atlas opens that face
    // itself: the heap the measuring face took, and the file's pages it read, are then reused
    // by the build rather than taken anew.
    std::optional<float> cjk_height_per_em;
    bool has_cjk = false;
    // Per font, every character the window's texts have asked for: a long note at body size
    // does not cost glyphs at the four other sizes.
    std::array<CodePoints, kFaces> needed;
    std::array<std::vector<ImWchar>, kFaces> ranges;
    std::array<ImFont*, kFaces> fonts{};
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

// ASCII always: digits, names and paths mostly draw without a rebuild, and "?" is there to
// stand in for a character no face has. Every other character comes when a text first shows it,
// so each font's lookup table, as long as its highest character, stays as short as its texts
// allow.
CodePoints ascii() {
    CodePoints set;
    for (std::size_t c = 0x20; c <= 0x7E; ++c) {
        set.set(c);
    }
    return set;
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
    auto state = std::make_unique<FontState>();
    state->needed.fill(ascii());
    return *all.emplace(context, std::move(state)).first->second;
}

FontState* find_state(ImGuiContext* context) {
    auto found = states().find(context);
    return found == states().end() ? nullptr : found->second.get();
}

// Whether some face of the font can draw this character: without a CJK font, a Chinese text
// brings nothing to rasterise. The CJK font is not asked (an open face of a CJK collection holds
// a megabyte of tables): a character it lacks is rasterised by no face, and "?" stands in.
bool drawable(const FontState& state, std::size_t font, unsigned int c) {
    if (state.has_cjk) {
        return true;
    }
    return font == kMono ? mono_face().has(c) : ui_face().has(c);
}

// Marks the characters of a text; true when one of them was new and can be drawn.
bool add_code_points(FontState& state, std::size_t font, std::string_view text) {
    CodePoints& set = state.needed[font];
    bool added = false;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        p += n > 0 ? n : 1;
        if (c < 0x20 || c >= set.size() || set.test(c) || !drawable(state, font, c)) {
            continue;
        }
        set.set(c);
        added = true;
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

// Adds font data the atlas must not copy or free. The atlas copies data it does not own: once
// per size, tens of megabytes for a CJK collection. Hand it over as owned so that nothing is
// copied, then take the ownership back at once, so the atlas never frees what it was lent.
ImFont* add_lent(ImFontAtlas& atlas, const void* data, std::size_t size, float pixels,
                 ImFontConfig config, const ImWchar* ranges) {
    config.FontDataOwnedByAtlas = true;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<void*>(data), static_cast<int>(size),
                                              pixels, &config, ranges);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

// Whether a font's characters include one its built-in face lacks: only then is the CJK face,
// whose tables are costly to open, merged behind it.
bool needs_cjk(const FontState& state, std::size_t font) {
    const Face& face = font == kMono ? mono_face() : ui_face();
    const CodePoints& set = state.needed[font];
    for (std::size_t c = 0; c < set.size(); ++c) {
        if (set.test(c) && !face.has(static_cast<unsigned int>(c))) {
            return true;
        }
    }
    return false;
}

// The FreeType builder sizes faces in whole pixels, cutting off any fraction; the nearest whole
// size keeps the em closest to the one asked for.
float whole_pixels(float pixels) {
    return std::max(1.0f, std::round(pixels));
}

float cjk_height_per_em(FontState& state) {
    if (!state.cjk_height_per_em) {
        const Face face(state.cjk_file->data(), state.cjk_file->size(), state.cjk_face);
        state.cjk_height_per_em = face.height_per_em();
    }
    return *state.cjk_height_per_em;
}

// One font of the set: the built-in face, sized so that its em is `points` (Dear ImGui sizes a
// face by its ascender minus descender), with the CJK face merged behind it at the same em. The
// built-in face comes first, so it keeps every character it has; the CJK face fills in the rest.
// Both share the built-in face's baseline, so Chinese and Latin sit on one line.
ImFont* add_font(FontState& state, ImFontAtlas& atlas, std::size_t font, float points,
                 bool with_cjk) {
    const bool mono = font == kMono;
    const unsigned char* data = mono ? embedded::mono_face : embedded::ui_face;
    const std::size_t size = mono ? embedded::mono_face_size : embedded::ui_face_size;
    const float em = points * state.density;
    ImFontConfig base;
    // Light hinting snaps stems vertically only: sharp at 1× without distorting the shapes.
    base.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    const float height_per_em = (mono ? mono_face() : ui_face()).height_per_em();
    ImFont* made = add_lent(atlas, data, size, whole_pixels(em * height_per_em), base,
                            state.ranges[font].data());
    if (with_cjk && needs_cjk(state, font)) {
        ImFontConfig cjk;
        cjk.MergeMode = true;
        cjk.FontNo = state.cjk_face;
        cjk.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
        add_lent(atlas, state.cjk_file->data(), state.cjk_file->size(),
                 whole_pixels(em * cjk_height_per_em(state)), cjk, state.ranges[font].data());
    }
    return made;
}

void add_fonts(FontState& state, ImFontAtlas& atlas, bool with_cjk) {
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        state.fonts[i] = add_font(state, atlas, i, kSizes[i], with_cjk);
    }
    state.fonts[kMono] = add_font(state, atlas, kMono, kBodySize, with_cjk);
}

void build(ImGuiContext* context, FontState& state) {
    ImGuiIO& io = context->IO;
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // As high as the glyphs need rather than the next power of two: less texture memory.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (std::size_t i = 0; i < kFaces; ++i) {
        state.ranges[i] = ranges_of(state.needed[i]);
    }
    add_fonts(state, atlas, state.has_cjk);
    if (!atlas.Build() && state.has_cjk) {
        // A file that reads but is no usable font: keep the built-in faces rather than none.
        state.has_cjk = false;
        state.cjk_file.reset();
        atlas.Clear();
        add_fonts(state, atlas, false);
        atlas.Build();
    }
    // The glyphs are in the atlas now. The built-in faces are part of the program's own file.
    if (state.cjk_file) {
        release_pages(state.cjk_file->data(), state.cjk_file->size());
    }
    release_pages(embedded::ui_face, embedded::ui_face_size);
    release_pages(embedded::mono_face, embedded::mono_face_size);
    io.FontDefault = state.fonts[2];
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

std::string_view builtin_face() {
    return {reinterpret_cast<const char*>(embedded::ui_face), embedded::ui_face_size};
}

std::string_view builtin_mono_face() {
    return {reinterpret_cast<const char*>(embedded::mono_face), embedded::mono_face_size};
}

bool install_cjk_font(ImGuiContext* context) {
    return install_cjk_font(context, platform::cjk_font_candidates());
}

bool install_cjk_font(ImGuiContext* context,
                      const std::vector<platform::FontCandidate>& candidates) {
    for (const auto& candidate : candidates) {
        auto file = MappedFile::open(candidate.path);
        if (!file) {
            continue;
        }
        FontState& state = state_of(context);
        state.cjk_height_per_em.reset();
        // A file that is no font stays installed; the atlas build then falls back without it.
        state.has_cjk = true;
        state.cjk_file = std::move(file);
        state.cjk_face = candidate.face_index;
        // No Chinese glyph yet: each size gets the characters its texts bring when they are
        // first drawn, so only those are rasterised (a frame before the window shows).
        build(context, state);
        return true;
    }
    return false;
}

bool refresh_atlas(ImGuiContext* context) {
    FontState& state = state_of(context);
    if (!state.ever_built || state.density_changed || state.pending) {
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
    return state->fonts[size_index(size)];
}

ImFont* mono_font() {
    FontState* state = find_state(ImGui::GetCurrentContext());
    if (state == nullptr || !state->ever_built) {
        return nullptr;
    }
    return state->fonts[kMono];
}

float size_in_points(const ImFont* font) {
    FontState* state = find_state(ImGui::GetCurrentContext());
    if (state != nullptr && font != nullptr) {
        for (std::size_t i = 0; i < kSizes.size(); ++i) {
            if (state->fonts[i] == font) {
                return kSizes[i];
            }
        }
        if (state->fonts[kMono] == font) {
            return kBodySize;
        }
    }
    return font != nullptr ? font->FontSize : 0.0f;
}

bool note_text(std::string_view text, float size) {
    FontState* state = find_state(ImGui::GetCurrentContext());
    if (state == nullptr) {
        return false;
    }
    if (add_code_points(*state, size_index(size), text)) {
        state->pending = true;
    }
    return state->pending;
}

bool note_mono_text(std::string_view text) {
    FontState* state = find_state(ImGui::GetCurrentContext());
    if (state == nullptr) {
        return false;
    }
    if (add_code_points(*state, kMono, text)) {
        state->pending = true;
    }
    return state->pending;
}

}  // namespace fonts
