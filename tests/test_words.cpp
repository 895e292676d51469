#include "words/progress.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "words/system_error.hpp"
#include "words/words.hpp"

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

// A speed below 1 KB/s in bytes, so that a slow download never reads "0 KB/s".
TEST(ProgressWords, SpeedBelowAKilobyteIsInBytes) {
    const struct {
        std::uint64_t bytes_per_second;
        std::string text;
    } cases[] = {
        {0, "0 B/s"},
        {1, "1 B/s"},
        {512, "512 B/s"},
        {1023, "1023 B/s"},
        {1024, "1.0 KB/s"},  // a tenth below 10 KB, as byte counts are
        {256 * 1024, "256 KB/s"},
        {5'452'595, "5.2 MB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words::format_speed(c.bytes_per_second), c.text) << c.bytes_per_second;
    }
}

// A line added to a failure goes before the next step it ends with, so that the step stays last,
// and a next step the message has already is not said again.
TEST(SystemErrorWords, AddedLinesKeepTheNextStepLastAndOnce) {
    const std::string permission = words::system_error(EACCES, "Permission denied");
    const std::string full = words::system_error(ENOSPC, "No space left on device");
    const std::string kept = "旧版本保存在 /p/.Korva-install";
    const struct {
        std::string message;
        std::string line;
        std::string result;
    } cases[] = {
        {"无法把新版本放入 /p：" + permission, kept,
         "无法把新版本放入 /p：没有权限（Permission denied, os error " + std::to_string(EACCES) +
             "）\n" + kept + "\n请检查该文件夹的读写权限后重试。"},
        {"无法把新版本放入 /p：" + words::system_error(EIO, "Input/output error"), kept,
         "无法把新版本放入 /p：读写出错（Input/output error, os error " + std::to_string(EIO) +
             "）\n" + kept},
        {"写入 /p/a 失败：" + full, std::string(words::kFreeDiskSpace), "写入 /p/a 失败：" + full},
        {"写入 /p/a 失败：" + full, std::string(words::kCheckPermissions),
         "写入 /p/a 失败：磁盘空间不足（No space left on device, os error " +
             std::to_string(ENOSPC) +
             "）\n请检查该文件夹的读写权限后重试。\n磁盘空间不足，请清理后重试。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words::with_line(c.message, c.line), c.result) << c.message;
    }
    EXPECT_EQ(words::old_version_kept("无法把新版本放入 /p：" + permission, "/p/.Korva-install"),
              cases[0].result);
}
