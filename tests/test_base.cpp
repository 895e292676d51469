#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ios>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/sketchup_install.hpp"
#include "support/temp_dir.hpp"

TEST(Utf8, ReplacesEachIllFormedSequenceWithOneReplacementCharacter) {
    struct Case {
        std::string input;
        bool valid;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"", true, ""},
        {"Plugins", true, "Plugins"},
        {"插件目录", true, "插件目录"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE6\x8F", false, "\xEF\xBF\xBD"},              // truncated 3-byte sequence
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_valid_utf8(c.input), c.valid) << c.input;
        EXPECT_EQ(text::to_valid_utf8(c.input), c.shown) << c.input;
    }
    EXPECT_EQ(text::display_path(std::filesystem::path("/tmp/\xFFx")), "/tmp/\xEF\xBF\xBDx");
}

TEST(LowerCase, FollowsUnicodeForEveryScript) {
    struct Case {
        std::string input;
        std::string lowered;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"9F86D081ABCDEF", "9f86d081abcdef"},
        {"Ärger ÖL Ü", "ärger öl ü"},
        {"\u212A\u212B", "k\u00E5"},     // Kelvin and Ångström signs: shorter
        {"\u0130", "i\u0307"},           // two code points, one byte longer
        {"\u023A", "\u2C65"},            // two bytes become three
        {"ΣΑΣ", "σας"},                  // final sigma at the end of a word
        {"ΣΑΣ.", "σας."},                // a case-ignorable mark does not end it
        {"Σ", "σ"},                      // nothing cased before: not final
        {"ΑΣ'Α", "ασ'α"},                // a letter after, across an apostrophe
        {"ＡＢＣ", "ａｂｃ"},            // full-width letters
        {"\U00010400", "\U00010428"},    // Deseret, four bytes each
        {"插件 123 !?", "插件 123 !?"},  // no case: unchanged
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},  // bytes that are not UTF-8 stay as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::to_lower(c.input), c.lowered) << c.input;
    }
}

// Case folding with compatibility forms, as names are compared: what lower-casing leaves apart.
TEST(LowerCase, FoldsCaseAndCompatibilityFormsForComparingNames) {
    const struct {
        std::string input;
        std::string folded;
    } cases[] = {
        {".Korva-LOCK", ".korva-lock"},
        {".\u212Aorva-lock", ".korva-lock"},        // the Kelvin sign
        {".Korva-in\u017Ftall", ".korva-install"},  // the long s, lower case already
        {".\uFF2Borva", ".korva"},                  // full-width letters
        {"Stra\u00DFe", "strasse"},                 // full folding: one letter becomes two
        {"Korva-lo\u00ADck", "korva-lock"},         // a soft hyphen is ignorable: dropped
        {"插件", "插件"},                           // nothing to fold
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},  // bytes that are not UTF-8 stay as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::fold_case(c.input), c.folded) << c.input;
    }
}

// The errors users meet read in Chinese first, the system's own words and number kept in
// full-width brackets after them, and a refused permission, a read-only or a full disk say what
// to do next on a line of their own. The rest keep the system's words as they were.
TEST(OsError, GivesTheChineseMeaningKeepsTheSystemTextAndSaysTheNextStep) {
    const std::string permissions = "\n请检查该文件夹的读写权限后重试。";
    const std::string space = "\n磁盘空间不足，请清理后重试。";
    const struct {
        int error;
        std::string meaning;
        std::string next_step;
    } cases[] = {
        {EACCES, "没有权限", permissions},
        {EPERM, "没有权限", permissions},
        {ENOENT, "文件或文件夹不存在", ""},
        {ENOTDIR, "路径中有一项不是文件夹", ""},
        {EISDIR, "是一个文件夹", ""},
        {EEXIST, "已存在", ""},
        {ENOSPC, "磁盘空间不足", space},
        {EDQUOT, "超出磁盘配额", space},
        {EROFS, "磁盘为只读", permissions},
        {EBUSY, "正被占用", ""},
        {EIO, "读写出错", ""},
        {ELOOP, "符号链接层数过多", ""},
        {ENAMETOOLONG, "名称过长", ""},
        {EMFILE, "打开的文件过多", ""},
        {ENFILE, "打开的文件过多", ""},
        {EFBIG, "文件过大", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        const std::string expected = c.meaning + "（" + std::strerror(c.error) + ", os error " +
                                     std::to_string(c.error) + "）" + c.next_step;
        EXPECT_EQ(text::os_error(c.error), expected);
        EXPECT_EQ(text::error_text(std::error_code(c.error, std::system_category())), expected);
        EXPECT_EQ(text::error_text(std::error_code(c.error, std::generic_category())), expected);
    }
    // Linux's own words, to show the whole form once.
    EXPECT_EQ(text::os_error(EROFS),
              "磁盘为只读（Read-only file system, os error 30）\n请检查该文件夹的读写权限后重试。");
    for (const int other : {EINVAL, ENOLCK, ECONNRESET}) {
        EXPECT_EQ(text::os_error(other),
                  std::string(std::strerror(other)) + " (os error " + std::to_string(other) + ")");
    }
    EXPECT_EQ(text::os_error(EINVAL), "Invalid argument (os error 22)");
    // Another category's error keeps its own message.
    EXPECT_EQ(text::error_text(std::make_error_code(std::io_errc::stream)),
              std::make_error_code(std::io_errc::stream).message());
}

// A long folder cut to the columns a terminal has: its beginning and its end stay around one "…",
// a wide character counting two columns and never cut in two.
TEST(BaseText, ShortensToColumnsInTheMiddle) {
    const struct {
        std::string in;
        std::size_t columns;
        std::string out;
        std::size_t start_columns = std::string::npos;
    } cases[] = {
        {"/Users/ann/SketchUp 2024/Plugins", 40, "/Users/ann/SketchUp 2024/Plugins"},
        {"/Users/ann/SketchUp 2024/Plugins", 32, "/Users/ann/SketchUp 2024/Plugins"},
        {"/Users/ann/SketchUp 2024/Plugins", 21, "/Users/ann…24/Plugins"},
        {"/Users/ann/SketchUp 2024/Plugins", 20, "/Users/an…24/Plugins"},
        // Less of the start leaves more of the end; never more than half of it.
        {"/Users/ann/SketchUp 2024/Plugins", 20, "/Users… 2024/Plugins", 6},
        {"/Users/ann/SketchUp 2024/Plugins", 20, "/Users/an…24/Plugins", 15},
        {"abcdef", 1, "…"},
        {"abcdef", 0, ""},
        // Two columns a character: the start gets what fits of its half, the end the rest.
        {"王小明的插件目录", 9, "王小…目录"},
        {"王小明的插件目录", 10, "王小…目录"},
        {"a王b", 3, "a…b"},
        // A combining mark stays with its letter.
        {"e\u0301e\u0301e\u0301e\u0301e\u0301", 4, "e\u0301…e\u0301e\u0301"},
    };
    for (const auto& c : cases) {
        const std::string out = text::shortened_to_columns(c.in, c.columns, c.start_columns);
        EXPECT_EQ(out, c.out) << c.in << " in " << c.columns;
        EXPECT_LE(text::display_width(out), c.columns) << c.in;
    }
}

TEST(BaseText, DecodesTheFirstCodePointOnlyWhenWellFormed) {
    const struct {
        std::string_view bytes;
        std::optional<char32_t> value;
        std::size_t length;
    } cases[] = {
        {"A rest", U'A', 1},
        {"\xC2\xA0x", U'\u00A0', 2},
        {"\xE3\x80\x80", U'\u3000', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"", std::nullopt, 0},
        {"\xC0\xAF", std::nullopt, 0},      // overlong
        {"\xED\xA0\x80", std::nullopt, 0},  // surrogate
        {"\xE3\x80", std::nullopt, 0},      // cut short
    };
    for (const auto& c : cases) {
        const auto point = text::decode_first(c.bytes);
        ASSERT_EQ(point.has_value(), c.value.has_value()) << c.bytes;
        if (point) {
            EXPECT_EQ(point->value, *c.value) << c.bytes;
            EXPECT_EQ(point->length, c.length) << c.bytes;
        }
    }
}

// The lenient reading takes each bad byte as one character of its own value, and the widths are
// a terminal's: East Asian Wide and Fullwidth 2, combining marks 0, the rest (ambiguous "…",
// half-width katakana) 1.
TEST(BaseText, ReadsLenientlyAndMeasuresTerminalColumns) {
    const struct {
        std::string_view bytes;
        char32_t value;
        std::size_t length;
        std::size_t columns;
    } cases[] = {
        {"Ab", U'A', 1, 1},
        {"中文", U'\u4E2D', 3, 2},
        {"한", U'\uD55C', 3, 2},
        {"，", U'\uFF0C', 3, 2},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, 2},
        {"…", U'\u2026', 3, 1},
        {"ｱ", U'\uFF71', 3, 1},
        {"\xCC\x81", U'\u0301', 2, 0},  // combining acute accent
        {"\xFF", 0xFF, 1, 1},
        {"\xE4\xB8", 0xE4, 1, 1},  // cut short
        {"\xE4"
         "AB",
         0xE4, 1, 1},  // not followed by continuation bytes: "AB" stays
    };
    for (const auto& c : cases) {
        const text::CodePoint point = text::decode_lenient(c.bytes);
        EXPECT_EQ(point.value, c.value) << c.bytes;
        EXPECT_EQ(point.length, c.length) << c.bytes;
        EXPECT_EQ(text::column_width(point.value), c.columns) << c.bytes;
    }
    EXPECT_EQ(text::display_width("进度，已完成…"), 13u);
    EXPECT_EQ(text::display_width("e\xCC\x81"), 1u);
    EXPECT_EQ(text::display_width("a\xE4\xB8"
                                  "b"),
              4u);
    EXPECT_EQ(text::display_width(""), 0u);
}

TEST(BaseText, HexIsTwoLowerCaseDigitsAByte) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(text::hex_lower(bytes), "000fa5ff");
    EXPECT_EQ(text::hex_lower({}), "");
}

TEST(BaseText, PrintableLineDropsWhatSteersADisplayAndCapsTheLength) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"3.2.0", 64, "3.2.0"},
        {std::string("3.1\0"
                     "0",
                     5),
         64, "3.10"},
        {"1\n2\r3\t4\x1b[31m5\x07", 64, "1234[31m5"},
        {"a\x7f"
         "b\u0080c\u009f"
         "d",
         64, "abcd"},
        {"a\u2028b\u2029c", 64, "abc"},
        {"a\u202eb\u200ec\u200fd\u2066e\u2069f\u202ag", 64, "abcdefg"},
        {"版本 ３ é\u00a0", 64, "版本 ３ é\u00a0"},  // printable text of any script stays
        {"ab\xff\xc0"
         "cd",
         64, "abcd"},  // bytes that are not UTF-8 go
        {"abcdef", 4, "abcd"},
        {"版本号码", 3, "版本号"},  // characters, not bytes
        {"\x1b\x1b\x1b"
         "abc",
         2, "ab"},  // dropped characters do not count
        {"", 64, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::printable_line(c.in, c.max), c.out) << testing::PrintToString(c.in);
    }
}

TEST(BaseText, MessagesShowControlCharactersEscapedAndLongTextShortenedInTheMiddle) {
    const std::string long_path = "/Users/a/" + std::string(300, 'x') + "/end.rb";
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"Korva/a.rb", 160, "Korva/a.rb"},
        {std::string("Korva/a\0b.rb", 12), 160, "Korva/a\\x00b.rb"},
        {"a\tb\nc\x1b[31m\x7f", 160, "a\\x09b\\x0ac\\x1b[31m\\x7f"},
        {"\xc2\x85 \xe2\x80\xae \xe2\x80\xa8", 160, "\\x85 \\u202e \\u2028"},
        {"bad \xff\xfe", 160, "bad \\xff\\xfe"},
        {"C:\\Korva\\a.rb", 160, "C:\\Korva\\a.rb"},
        {"插件目录/Korva", 160, "插件目录/Korva"},
        {"abcdefghij", 5, "ab…ij"},
        {"插件目录插件目录", 4, "插…目录"},
        {std::string("\0\0\0\0\0\0", 6), 3, "\\x00…\\x00"},
        {long_path, 160, long_path.substr(0, 79) + "…" + long_path.substr(long_path.size() - 80)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::shown_in_message(c.in, c.max), c.out) << testing::PrintToString(c.in);
    }
}

TEST(Paths, ResolvedNamesTheFolderWhateverTheSpellingAndWhetherItExists) {
    namespace fs = std::filesystem;
    testing_support::TempDir tmp;
    const fs::path real = fs::canonical(tmp.path());
    fs::create_directories(real / "a/Plugins");
    fs::create_directory_symlink(real / "a", real / "link");
    fs::create_directory_symlink("a/Plugins", real / "relative-link");
    fs::create_directory_symlink(real / "gone", real / "dangling");
    struct Case {
        fs::path spelling;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {real / "a/Plugins", real / "a/Plugins"},
        {real / "a/Plugins/", real / "a/Plugins"},
        {real / "a/./Plugins", real / "a/Plugins"},
        {real / "a//Plugins", real / "a/Plugins"},
        {real / "link/Plugins", real / "a/Plugins"},
        {real / "relative-link", real / "a/Plugins"},
        {real / "a/Plugins/../Plugins", real / "a/Plugins"},
        {real / "link/../a/Plugins", real / "a/Plugins"},  // ".." after a link leaves its target
        // Not there yet: the existing part resolved, the rest taken by name.
        {real / "link/SketchUp/Plugins", real / "a/SketchUp/Plugins"},
        {real / "link/x/../SketchUp/Plugins", real / "a/SketchUp/Plugins"},
        {real / "new/Plugins/", real / "new/Plugins"},
        {real / "dangling/Plugins", real / "dangling/Plugins"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(paths::same_path(paths::resolved(c.spelling), c.folder))
            << c.spelling << " gave " << paths::resolved(c.spelling);
    }
    EXPECT_FALSE(paths::same_path(paths::resolved(real / "a/Plugins"), real / "link/Plugins"));
}

TEST(StatusText, NamesTheVersionOrWhatWasFound) {
    struct Case {
        std::optional<std::string> version;
        bool app;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"3.1.0", true, "已安装 Korva 3.1.0"},
        {"3.1.0", false, "已安装 Korva 3.1.0"},
        {"", true, "已安装 Korva "},
        {std::nullopt, false, "未安装 Korva（未找到 SketchUp 主程序，仅发现用户目录）"},
        {std::nullopt, true, "未安装 Korva"},
    };
    for (const auto& c : cases) {
        SketchUpInstall entry;
        entry.year = 2024;
        entry.plugins_dir = "/Users/a/Library/Application Support/SketchUp 2024/SketchUp/Plugins";
        if (c.app) {
            entry.app_path = "/Applications/SketchUp 2024/SketchUp.app";
        }
        entry.installed_version = c.version;
        EXPECT_EQ(entry.status_text(), c.expected);
    }
}

TEST(SamePath, ComparesComponentSequences) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"/a/b/Plugins", "/a/b/Plugins", true},
        {"/a/b/Plugins", "/a/b/Plugins/", true},
        {"/a/b/Plugins", "/a//b///Plugins", true},
        {"/a/b/Plugins", "/a/./b/Plugins/.", true},
        {"/a/b/Plugins", "/./a/b/Plugins", true},
        {"a/b", "a/./b", true},
        {"./a/b", "a/b", false},
        {"./a", "./a/", true},
        {"/a/b/Plugins", "/a/b/plugins", false},
        {"/a/b/Plugins", "a/b/Plugins", false},
        {"/a/b/../b/Plugins", "/a/b/Plugins", false},
        {"/a/b/Plugins", "/a/b/Plugins/x", false},
        {"/", "//", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(paths::same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST(FileHead, ReadsUpToTheLimitWhateverSizeTheFileShows) {
    testing_support::TempDir tmp;
    struct Case {
        std::size_t size;
        std::size_t limit;
    };
    // Below, at and past the limit, and past the first guess of a file whose size was wrong.
    for (const Case c : {Case{0, 10}, Case{9, 10}, Case{10, 10}, Case{11, 10},
                         Case{100'000, 70'000}, Case{70'000, 100'000}}) {
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>('a' + i % 26);
        }
        const auto file = tmp / std::to_string(c.size);
        testing_support::write_file(file, content);
        const auto head = files::read_regular_file_head(file, c.limit);
        ASSERT_TRUE(head) << c.size;
        EXPECT_EQ(head->whole, c.size <= c.limit) << c.size;
        EXPECT_EQ(head->bytes, content.substr(0, c.limit)) << c.size;
    }
    // The system's own files say they are empty and hold more: read as they are, to the limit.
    const auto status = files::read_regular_file_head("/proc/self/status", 1024 * 1024);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->whole);
    EXPECT_NE(status->bytes.find("\nPid:"), std::string::npos);
    const auto cut = files::read_regular_file_head("/proc/self/status", 7);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->whole);
    EXPECT_EQ(cut->bytes, status->bytes.substr(0, 7));
}
