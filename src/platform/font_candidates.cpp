// The system fonts tried, in order, for the Chinese characters the built-in face lacks.
#include "platform/platform.hpp"

namespace platform {

std::vector<FontCandidate> cjk_font_candidates() {
    return {
        // The macOS system fonts that cover Simplified Chinese.
        {"/System/Library/Fonts/PingFang.ttc", 0},
        {"/System/Library/Fonts/Hiragino Sans GB.ttc", 0},
        {"/System/Library/Fonts/STHeiti Light.ttc", 0},
        {"/Library/Fonts/Arial Unicode.ttf", 0},
        // Common Linux CJK fonts. Face 2 of the Noto Sans CJK collection is its Simplified
        // Chinese face (0 is Japanese), which draws the mainland forms of shared characters.
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
        {"/usr/share/fonts/opentype/noto/NotoSansCJKsc-Regular.otf", 0},
        {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
        {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0},
    };
}

}  // namespace platform
