#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/gui_driver.hpp"
#include "support/temp_dir.hpp"
#include "support/words_characters.hpp"
#include "ui/kit/fonts.hpp"
#include "ui/kit/widgets.hpp"

namespace {

using testing_support::GuiDriver;
using testing_support::TempDir;

const std::filesystem::path kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr int kNotoSimplified = 2;

// The pixels and advance of one glyph of an atlas: enough to tell which face drew it.
struct GlyphImage {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    float advance = 0;
    friend bool operator==(const GlyphImage&, const GlyphImage&) = default;
};

std::optional<GlyphImage> glyph_image(ImFontAtlas& atlas, ImFont& font, ImWchar c) {
    const ImFontGlyph* glyph = font.FindGlyphNoFallback(c);
    if (glyph == nullptr) {
        return std::nullopt;
    }
    unsigned char* pixels = nullptr;
    int tex_w = 0, tex_h = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &tex_w, &tex_h);
    GlyphImage image;
    const int x0 = static_cast<int>(glyph->U0 * tex_w + 0.5f);
    const int y0 = static_cast<int>(glyph->V0 * tex_h + 0.5f);
    image.width = static_cast<int>(glyph->U1 * tex_w + 0.5f) - x0;
    image.height = static_cast<int>(glyph->V1 * tex_h + 0.5f) - y0;
    image.advance = glyph->AdvanceX;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            image.pixels.push_back(pixels[(y0 + y) * tex_w + x0 + x]);
        }
    }
    return image;
}

// Font files are large: each is read once per test program.
std::string& file_bytes(const std::filesystem::path& file) {
    static std::map<std::filesystem::path, std::string> cache;
    auto found = cache.find(file);
    if (found == cache.end()) {
        found = cache.emplace(file, testing_support::read_file(file)).first;
    }
    return found->second;
}

// How many of the heights Dear ImGui sizes a face by (ascender minus descender) make one em.
float height_per_em(std::string_view data, int face_index) {
    FT_Library library = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    float ratio = 0.0f;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()),
                           static_cast<FT_Long>(data.size()), face_index, &face) == 0) {
        ratio = static_cast<float>(face->ascender - face->descender) /
                static_cast<float>(face->units_per_EM);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return ratio;
}

// A glyph as one face draws it alone with one em of about `em` pixels (the builder takes whole
// pixels of ascender minus descender): the built-in face, or a face of
// a font file.
std::optional<GlyphImage> reference_glyph(ImWchar c, float em,
                                          const std::filesystem::path& file = {}, int face = 0) {
    const std::string_view data = file.empty() ? fonts::builtin_face() : file_bytes(file);
    ImFontAtlas atlas;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.FontNo = face;
    config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    const ImWchar ranges[] = {c, c, 0};
    ImFont* font =
        atlas.AddFontFromMemoryTTF(const_cast<char*>(data.data()), static_cast<int>(data.size()),
                                   std::round(em * height_per_em(data, face)), &config, ranges);
    if (!atlas.Build()) {
        return std::nullopt;
    }
    return glyph_image(atlas, *font, c);
}

std::optional<GlyphImage> installed_glyph(ImGuiContext* context, ImWchar c, float size) {
    ImGui::SetCurrentContext(context);
    ImFont* font = fonts::font_of_size(size);
    if (font == nullptr) {
        return std::nullopt;
    }
    return glyph_image(*context->IO.Fonts, *font, c);
}

// Draws a text at every size of the window, and the frame after, whose refresh rasterises it.
void draw_at_every_size(GuiDriver& gui, const std::string& text) {
    const GuiDriver::Draw draw = [&] {
        widgets::begin_frame();
        widgets::central_scroll("body", [&] {
            for (float size : fonts::kSizes) {
                widgets::label(text, widgets::body().sized(size));
            }
        });
        widgets::end_frame();
    };
    gui.frame(draw);
    gui.frame(draw);
    ImGui::SetCurrentContext(gui.context());
}

class Fonts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(kNoto)) {
            GTEST_SKIP() << "fonts-noto-cjk is not installed (scripts/setup installs it)";
        }
    }
};

TEST_F(Fonts, TheFirstReadableCandidateWinsAndMissingOrUnreadableOnesAreSkipped) {
    TempDir dir;
    // A folder cannot be read as a file, not even by root.
    std::filesystem::create_directories(dir / "unreadable.ttc");
    const auto missing = [&](const char* name) { return platform::FontCandidate{dir / name, 0}; };
    const struct {
        const char* name;
        std::vector<platform::FontCandidate> candidates;
    } cases[] = {
        {"only the last exists",
         {missing("PingFang.ttc"),
          missing("Hiragino.ttc"),
          missing("STHeiti.ttc"),
          {kNoto, kNotoSimplified}}},
        {"the first cannot be read",
         {{dir / "unreadable.ttc", 0}, {kNoto, kNotoSimplified}, missing("after.ttc")}},
    };
    // 直 is drawn differently by the Japanese and the Simplified Chinese face.
    const ImWchar zhi = 0x76F4;
    const auto simplified = reference_glyph(zhi, 13.0f, kNoto, kNotoSimplified);
    ASSERT_TRUE(simplified);
    ASSERT_NE(simplified, reference_glyph(zhi, 13.0f, kNoto, 0));
    for (const auto& c : cases) {
        GuiDriver gui;
        ASSERT_TRUE(fonts::install_cjk_font(gui.context(), c.candidates)) << c.name;
        ImGui::SetCurrentContext(gui.context());
        fonts::note_text("直");
        fonts::refresh_atlas(gui.context());
        EXPECT_EQ(installed_glyph(gui.context(), zhi, 13.0f), simplified) << c.name;
    }
}

TEST_F(Fonts, NoReadableCandidateLeavesTheContextAlone) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder.ttc");
    GuiDriver gui;
    fonts::refresh_atlas(gui.context());
    ImFontAtlas& atlas = *gui.context()->IO.Fonts;
    const std::vector<ImFont*> before(atlas.Fonts.begin(), atlas.Fonts.end());
    const int configs = atlas.ConfigData.Size;
    ASSERT_FALSE(before.empty());

    EXPECT_FALSE(fonts::install_cjk_font(
        gui.context(), {{dir / "none.ttc", 0}, {dir / "folder.ttc", 0}, {dir / "nor.ttf", 0}}));
    EXPECT_EQ(std::vector<ImFont*>(atlas.Fonts.begin(), atlas.Fonts.end()), before);
    EXPECT_EQ(atlas.ConfigData.Size, configs);
    EXPECT_FALSE(fonts::refresh_atlas(gui.context()));

    // A fresh context that never had fonts gets none either.
    ImGuiContext* fresh = ImGui::CreateContext();
    EXPECT_FALSE(fonts::install_cjk_font(fresh, {{dir / "none.ttc", 0}}));
    EXPECT_EQ(fresh->IO.Fonts->Fonts.Size, 0);
    EXPECT_EQ(fresh->IO.Fonts->ConfigData.Size, 0);
    ImGui::DestroyContext(fresh);
}

TEST_F(Fonts, AReadableFileThatIsNoFontFallsBackToTheBuiltInFonts) {
    TempDir dir;
    testing_support::write_file(dir / "broken.ttc", std::string(4096, 'x'));
    GuiDriver gui;
    // The first readable candidate wins even though it is no font; the atlas must still build.
    EXPECT_TRUE(fonts::install_cjk_font(gui.context(),
                                        {{dir / "broken.ttc", 0}, {kNoto, kNotoSimplified}}));
    fonts::refresh_atlas(gui.context());
    for (float size : fonts::kSizes) {
        EXPECT_EQ(installed_glyph(gui.context(), 'K', size), reference_glyph('K', size)) << size;
        EXPECT_FALSE(installed_glyph(gui.context(), 0x5B89, size)) << size;  // 安
    }
    const auto record = gui.frame([] {
        widgets::begin_frame();
        widgets::central_scroll("body", [] { widgets::label("安装 Korva"); });
        widgets::end_frame();
    });
    EXPECT_NE(record.find("安装 Korva"), nullptr);
}

TEST_F(Fonts, LatinComesFromTheBuiltInFaceAndChineseFromTheCjkFontAtEverySize) {
    GuiDriver gui;
    ASSERT_TRUE(fonts::install_cjk_font(gui.context(), {{kNoto, kNotoSimplified}}));
    draw_at_every_size(gui, "Korva 安装程序 · …");
    // The characters of "Korva 安装程序" as a mixed label draws them, the bullet of the result
    // lines and the ellipsis of the progress texts.
    const ImWchar latin[] = {'K', 'o', 'r', 'v', 'a', 0x00B7, 0x2026};
    const ImWchar chinese[] = {0x5B89, 0x88C5, 0x7A0B, 0x5E8F};
    for (float size : fonts::kSizes) {
        for (ImWchar c : latin) {
            const auto drawn = installed_glyph(gui.context(), c, size);
            ASSERT_TRUE(drawn) << size;
            EXPECT_EQ(drawn, reference_glyph(c, size)) << "U+" << std::hex << c << " " << size;
            EXPECT_NE(drawn, reference_glyph(c, size, kNoto, kNotoSimplified));
        }
        for (ImWchar c : chinese) {
            const auto drawn = installed_glyph(gui.context(), c, size);
            ASSERT_TRUE(drawn) << size;
            EXPECT_FALSE(reference_glyph(c, size)) << "the built-in face has no Chinese";
            EXPECT_EQ(drawn, reference_glyph(c, size, kNoto, kNotoSimplified))
                << "U+" << std::hex << c << " " << size;
        }
    }
}

// Chinese beside Latin: an ideograph one em wide, drawn on the Latin baseline and centred on the
// same height as the capitals, at every size.
TEST_F(Fonts, AnIdeographIsOneEmWideOnTheLatinBaselineAtEverySize) {
    GuiDriver gui;
    ASSERT_TRUE(fonts::install_cjk_font(gui.context(), {{kNoto, kNotoSimplified}}));
    draw_at_every_size(gui, "安装：H");
    for (float size : fonts::kSizes) {
        ImFont* font = fonts::font_of_size(size);
        ASSERT_NE(font, nullptr);
        const ImFontGlyph* an = font->FindGlyphNoFallback(0x5B89);  // 安
        const ImFontGlyph* capital = font->FindGlyphNoFallback('H');
        ASSERT_TRUE(an != nullptr && capital != nullptr) << size;
        EXPECT_NEAR(an->AdvanceX, size, 0.5f) << size;
        EXPECT_GE(an->Y1 - an->Y0, 0.8f * size) << "ink height at " << size;
        const float baseline = capital->Y1;
        EXPECT_GE(an->Y1, baseline - 0.5f) << size;
        EXPECT_LE(an->Y1, baseline + 0.2f * size) << size;
        EXPECT_NEAR((an->Y0 + an->Y1) / 2.0f, (capital->Y0 + capital->Y1) / 2.0f, 0.15f * size)
            << size;
        // The full-width colon of the messages comes from the CJK face at the same em.
        const ImFontGlyph* colon = font->FindGlyphNoFallback(0xFF1A);
        ASSERT_NE(colon, nullptr);
        EXPECT_NEAR(colon->AdvanceX, size, 0.5f) << size;
    }
}

// Only what the texts use is rasterised: a Chinese character gets its glyph at a size once a
// text at that size has been drawn with it, by the next frame; every character of every fixed
// text then renders.
TEST_F(Fonts, EveryCharacterOfTheFixedTextsHasItsGlyphByTheFrameAfterItIsDrawn) {
    GuiDriver gui;
    ASSERT_TRUE(fonts::install_cjk_font(gui.context(), {{kNoto, kNotoSimplified}}));
    ImGui::SetCurrentContext(gui.context());
    for (float size : fonts::kSizes) {
        ASSERT_NE(fonts::font_of_size(size), nullptr);
        EXPECT_FLOAT_EQ(fonts::size_in_points(fonts::font_of_size(size)), size);
        EXPECT_FALSE(installed_glyph(gui.context(), 0x5B89, size))
            << "安 before any text, " << size;
    }
    const std::string text(testing_support::all_word_characters());
    draw_at_every_size(gui, text);
    for (float size : fonts::kSizes) {
        ImFont* font = fonts::font_of_size(size);
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            unsigned int c = 0;
            p += ImTextCharFromUtf8(&c, p, end);
            if (c < 0x20) {
                continue;  // line breaks and tabs are not drawn
            }
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << "U+" << std::hex << c << " at " << size;
        }
    }
    // Nothing new since: no more rebuilds.
    draw_at_every_size(gui, text);
    EXPECT_FALSE(fonts::refresh_atlas(gui.context()));
}

TEST_F(Fonts, ANewCharacterGetsItsGlyphAfterTheNextRefresh) {
    GuiDriver gui;
    ASSERT_TRUE(fonts::install_cjk_font(gui.context(), {{kNoto, kNotoSimplified}}));
    fonts::refresh_atlas(gui.context());
    const ImWchar rare = 0x9F98;  // 龘, in no fixed text
    bool more = false;
    const GuiDriver::Draw draw = [&] {
        widgets::begin_frame();
        widgets::central_scroll("body", [] { widgets::label("新版本：修复 龘 的显示"); });
        more = widgets::end_frame();
    };
    gui.frame(draw);
    EXPECT_TRUE(more) << "the frame that met a new character asks for another one";
    EXPECT_FALSE(installed_glyph(gui.context(), rare, 13.0f));
    // The next frame's refresh rebuilds the atlas with it, at the size the label was drawn in
    // only.
    gui.frame(draw);
    for (float size : fonts::kSizes) {
        if (size == fonts::kBodySize) {
            EXPECT_EQ(installed_glyph(gui.context(), rare, size),
                      reference_glyph(rare, size, kNoto, kNotoSimplified));
        } else {
            EXPECT_FALSE(installed_glyph(gui.context(), rare, size)) << size;
        }
    }
    gui.frame(draw);
    EXPECT_FALSE(fonts::refresh_atlas(gui.context()));
    EXPECT_FALSE(more);
}

// A character beyond the Basic Multilingual Plane reaches the font as U+FFFD, which only the CJK
// font has: it is rasterised once a text needs it, at that text's size.
TEST_F(Fonts, TheReplacementCharacterIsRasterisedOnlyOnceATextNeedsIt) {
    GuiDriver gui;
    ASSERT_TRUE(fonts::install_cjk_font(gui.context(), {{kNoto, kNotoSimplified}}));
    fonts::refresh_atlas(gui.context());
    const ImWchar replacement = 0xFFFD;
    draw_at_every_size(gui, "安装 3.2.0");
    EXPECT_FALSE(installed_glyph(gui.context(), replacement, fonts::kBodySize));
    const GuiDriver::Draw draw = [&] {
        widgets::begin_frame();
        widgets::central_scroll("body", [&] { widgets::label("版本 \xF0\x9F\x98\x80"); });
        widgets::end_frame();
    };
    gui.frame(draw);
    gui.frame(draw);
    EXPECT_EQ(installed_glyph(gui.context(), replacement, fonts::kBodySize),
              reference_glyph(replacement, fonts::kBodySize, kNoto, kNotoSimplified));
    EXPECT_FALSE(installed_glyph(gui.context(), replacement, 18.0f));
}

TEST(BuiltInFaces, TheBuiltInFontsServeEverySizeAndNothingIsRebuiltForChinese) {
    GuiDriver gui;
    EXPECT_TRUE(fonts::refresh_atlas(gui.context()));
    EXPECT_FALSE(fonts::refresh_atlas(gui.context()));
    ImGui::SetCurrentContext(gui.context());
    for (float size : fonts::kSizes) {
        ASSERT_NE(fonts::font_of_size(size), nullptr);
        EXPECT_FLOAT_EQ(fonts::size_in_points(fonts::font_of_size(size)), size);
        // The built-in face at one em of `size` pixels.
        EXPECT_EQ(installed_glyph(gui.context(), 'K', size), reference_glyph('K', size)) << size;
    }
    EXPECT_FALSE(fonts::note_text("安装"));
    EXPECT_FALSE(fonts::note_text("\xF0\x9F\x98\x80"));  // U+FFFD, which no built-in face has
    EXPECT_FALSE(fonts::refresh_atlas(gui.context()));
}

}  // namespace

TEST_F(Fonts, ADenserDisplayGetsSharperGlyphsAtTheSameSizeInPoints) {
    GuiDriver gui;
    ASSERT_TRUE(fonts::install_cjk_font(gui.context(), {{kNoto, kNotoSimplified}}));
    draw_at_every_size(gui, "Korva 安装程序");
    ImFont* body = fonts::font_of_size(fonts::kBodySize);
    const ImVec2 at_one = body->CalcTextSizeA(body->FontSize, 1000.0f, 0.0f, "Korva 安装程序");
    std::vector<float> line_at_one;
    for (float size : fonts::kSizes) {
        line_at_one.push_back(fonts::font_of_size(size)->FontSize);
    }

    fonts::set_pixel_density(gui.context(), 2.0f);
    EXPECT_TRUE(fonts::refresh_atlas(gui.context()));
    for (std::size_t i = 0; i < fonts::kSizes.size(); ++i) {
        // Twice the pixels, within the whole pixel the builder rounds a face's size to.
        EXPECT_NEAR(fonts::font_of_size(fonts::kSizes[i])->FontSize, line_at_one[i] * 2.0f, 1.0f);
    }
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
    // Drawn at the font's own size scaled back to points, the text takes the same room.
    ImFont* font = fonts::font_of_size(fonts::kBodySize);
    const ImVec2 at_two =
        font->CalcTextSizeA(font->FontSize * 0.5f, 1000.0f, 0.0f, "Korva 安装程序");
    EXPECT_NEAR(at_two.x, at_one.x, 0.02f * at_one.x);
    EXPECT_EQ(installed_glyph(gui.context(), 0x5B89, fonts::kBodySize),  // 安
              reference_glyph(0x5B89, fonts::kBodySize * 2.0f, kNoto, kNotoSimplified));

    // Measured jitter and nothing measured leave the atlas alone.
    fonts::set_pixel_density(gui.context(), 2.004f);
    fonts::set_pixel_density(gui.context(), 0.0f);
    EXPECT_FALSE(fonts::refresh_atlas(gui.context()));
}
