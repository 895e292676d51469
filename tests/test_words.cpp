#include "words/progress.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// The progress record as the window and the command line word it: the numbers come from the
// record, never from a sentence, and a size nobody declared draws no invented bar.
TEST(ProgressWords, TextStageAndFractionOfEachRecord) {
    using Stage = words::Progress::Stage;
    struct Case {
        words::Progress progress;
        std::string text;
        std::string stage;
        std::optional<float> fraction;
    };
    const Case cases[] = {
        {{.stage = Stage::querying}, "正在查询最新版本…", "正在查询最新版本…", std::nullopt},
        {{.stage = Stage::release_found, .version = "3.2.0"},
         "当前版本 3.2.0",
         "当前版本 3.2.0",
         std::nullopt},
        {{.stage = Stage::preparing}, "准备下载…", "准备下载…", 0.0f},
        {{.stage = Stage::downloading, .version = "3.2.0", .bytes_total = 4096},
         "正在下载 Korva 3.2.0…",
         "正在下载 Korva 3.2.0…",
         0.0f},
        {{.stage = Stage::downloading, .version = "3.2.0", .bytes_done = 1024, .bytes_total = 4096},
         "正在下载 Korva 3.2.0… 1.0 KB / 4.0 KB",
         "正在下载 Korva 3.2.0…",
         0.2f},
        // More bytes than declared (the size check fails later): the bar stops at its share.
        {{.stage = Stage::downloading, .version = "3.2.0", .bytes_done = 8192, .bytes_total = 4096},
         "正在下载 Korva 3.2.0… 8.0 KB / 4.0 KB",
         "正在下载 Korva 3.2.0…",
         0.8f},
        {{.stage = Stage::downloading, .version = "3.2.0", .bytes_done = 2048},
         "正在下载 Korva 3.2.0… 2.0 KB",
         "正在下载 Korva 3.2.0…",
         std::nullopt},
        {{.stage = Stage::verifying}, "正在校验安装包完整性…", "正在校验安装包完整性…", 0.85f},
        {{.stage = Stage::installing, .folder = "/p", .folder_index = 1, .folder_count = 2},
         "正在安装到 /p…",
         "正在安装到 /p…",
         0.925f},
        {{.stage = Stage::installing, .folder = "/p"}, "正在安装到 /p…", "正在安装到 /p…", 0.85f},
        {{.stage = Stage::done}, "安装完成", "安装完成", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(words::progress_text(c.progress), c.text);
        EXPECT_EQ(words::progress_stage(c.progress), c.stage);
        EXPECT_EQ(words::progress_fraction(c.progress), c.fraction);
    }
}
