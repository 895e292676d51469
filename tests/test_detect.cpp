/*
 * Tests how SketchUp installations, the plugin version inside them, a running SketchUp and a
 * hand-picked plugins folder are recognised. The folder tests build a small tree under a temporary
 * folder, pass its root to the detect call and compare the answer with a table of expected values.
 * The process tests start real programs, or put a shell script in place of pgrep, and some also
 * count children and open descriptors to see that the call leaves none behind. HomeVariable and
 * NamedProcess undo their effects in their destructors, so the enclosing scope decides how long a
 * change lasts.
 */
#include "detect/detect.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Serves both to create the folders and to build the expected paths, so a mistake here would
// cancel out in those comparisons. The literal path checked in
// ReadsTheInstalledVersionOfEachFolder pins the layout independently.
fs::path user_plugins(const fs::path& home, int year) {
    return home / "Library" / "Application Support" / ("SketchUp " + std::to_string(year)) /
           "SketchUp" / "Plugins";
}

// The bundle sits inside a folder named after the year, so parent_path() of the result is that
// year folder, which the dangling link case has to create itself.
fs::path bundle(const fs::path& applications, int year) {
    return applications / ("SketchUp " + std::to_string(year)) / "SketchUp.app";
}

// ---- scan ----

enum class Bundle { kNone, kFolder, kPlainFile, kDanglingLink };

struct YearSetup {
    int year;
    Bundle app;
    bool user_folder;
};

// One expected result. When app is false the year is still reported, but its app_path must stay at
// the default.
struct Found {
    int year;
    bool app;
};

// A year counts when its bundle or its user folder exists, and results run from the newest year
// down whatever order the folders were made in.
TEST(DetectSketchUp, FindsBundlesAndUserFoldersNewestFirst) {
    struct Case {
        const char* name;
        std::vector<YearSetup> setup;
        std::vector<Found> expected;
    };
    // The bounds are inclusive: 2017 and 2032 are found, while 2016 and 2033 are ignored even with
    // both bundle and user folder present. Existence is enough for a bundle, so a plain file at
    // its path counts.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"bundle only", {{2023, Bundle::kFolder, false}}, {{2023, true}}},
        {"user folder only", {{2021, Bundle::kNone, true}}, {{2021, false}}},
        {"both", {{2022, Bundle::kFolder, true}}, {{2022, true}}},
        {"order",
         {{2019, Bundle::kNone, true},
          {2024, Bundle::kFolder, false},
          {2022, Bundle::kFolder, true}},
         {{2024, true}, {2022, true}, {2019, false}}},
        {"first and last year",
         {{2017, Bundle::kFolder, false}, {2032, Bundle::kNone, true}},
         {{2032, false}, {2017, true}}},
        {"outside the years", {{2016, Bundle::kFolder, true}, {2033, Bundle::kFolder, true}}, {}},
        {"plain file as bundle", {{2020, Bundle::kPlainFile, false}}, {{2020, true}}},
        {"dangling link as bundle", {{2018, Bundle::kDanglingLink, false}}, {}},
        {"dangling link beside user folder",
         {{2018, Bundle::kDanglingLink, true}},
         {{2018, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const detect::Roots roots{tmp / "home", tmp / "Applications"};
        // Only the home folder is made up front. Rows without a bundle therefore also run with no
        // Applications folder at all, which must not be an error.
        fs::create_directories(roots.home);
        for (const auto& s : c.setup) {
            const fs::path app = bundle(roots.applications, s.year);
            switch (s.app) {
                case Bundle::kNone:
                    break;
                case Bundle::kFolder:
                    fs::create_directories(app / "Contents");
                    break;
                case Bundle::kPlainFile:
                    write_file(app, "not a bundle");
                    break;
                case Bundle::kDanglingLink:
                    fs::create_directories(app.parent_path());
                    // The target is never created. A check that follows the link finds nothing
                    // there, so 2018 is dropped, or is reported without an app when its user
                    // folder exists.
                    fs::create_symlink(tmp / "gone", app);
                    break;
            }
            if (s.user_folder) {
                fs::create_directories(user_plugins(roots.home, s.year));
            }
        }

        std::vector<SketchUpInstall> expected;
        for (const auto& f : c.expected) {
            SketchUpInstall e;
            e.year = static_cast<std::uint32_t>(f.year);
            // The plugins folder is expected even where only a bundle exists: the 2023 row creates
            // no user folder, yet its result must name the place where one would go.
            e.plugins_dir = user_plugins(roots.home, f.year);
            if (f.app) {
                e.app_path = bundle(roots.applications, f.year);
            }
            expected.push_back(e);
        }
        // Comparing whole vectors checks the count, the order and every compared field at once. No
        // row writes a version marker, so installed_version keeps its default.
        EXPECT_EQ(detect::detect_sketchup(roots), expected);
    }
}

TEST(DetectSketchUp, ReadsTheInstalledVersionOfEachFolder) {
    TempDir tmp;
    // The trailing slash on home is deliberate input for the path comparison at the end of this
    // test.
    const detect::Roots roots{tmp / "home/", tmp / "Applications"};
    // The two years use different markers, the entry file for 2021 and the manifest for 2024, so
    // both ways of finding a version are seen through detect_sketchup.
    write_file(user_plugins(tmp / "home", 2021) / "Korva.rb",
               "Korva.const_set(:PLUGIN_VERSION, '2.0.1')\n");
    fs::create_directories(bundle(roots.applications, 2024));
    write_file(user_plugins(tmp / "home", 2024) / "Korva" / "release_manifest.json",
               R"({"plugin_version": "3.1.0"})");

    const auto found = detect::detect_sketchup(roots);
    // An assertion rather than an expectation, because the lines below index into the vector.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].year, 2024u);
    EXPECT_EQ(found[0].installed_version, "3.1.0");
    EXPECT_EQ(found[1].year, 2021u);
    EXPECT_EQ(found[1].installed_version, "2.0.1");
    // A home given with a trailing slash does not double the separator.
    EXPECT_EQ(
        found[1].plugins_dir.native(),
        (tmp / "home").native() + "/Library/Application Support/SketchUp 2021/SketchUp/Plugins");
}

TEST(DetectSketchUp, WithoutAHomeFolderFindsNothingEvenWithABundle) {
    TempDir tmp;
    fs::create_directories(bundle(tmp / "Applications", 2024));
    // With an empty home the plugins path would become relative and point below the current
    // working folder, so nothing may be reported although the 2024 bundle is there.
    EXPECT_TRUE(detect::detect_sketchup({"", tmp / "Applications"}).empty());
}

// Sets or unsets HOME for one scope and restores the value found before.
class HomeVariable {
  public:
    // A null value unsets HOME, whereas an empty string sets it to empty; the test below needs
    // both. The old value is copied into a string because the pointer from getenv may become
    // invalid once the environment changes.
    explicit HomeVariable(const char* value) {
        if (const char* old = ::getenv("HOME")) {
            saved_ = old;
        }
        if (value != nullptr) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ~HomeVariable() {
        if (saved_) {
            ::setenv("HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

  private:
    // Empty when HOME was not set at construction, so that the destructor unsets it again instead
    // of leaving an empty value behind.
    std::optional<std::string> saved_;
};

TEST(DetectSketchUp, SystemRootsTakeHomeFromTheEnvironmentElseThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    // Copied into a path at once: getpwuid returns a static buffer that a later password lookup,
    // such as one made for Roots::system(), may overwrite.
    const fs::path database_home = entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
    {
        HomeVariable home("/some/where");
        EXPECT_EQ(detect::Roots::system().home, "/some/where");
        EXPECT_EQ(detect::Roots::system().applications, "/Applications");
    }
    {
        // An empty HOME must be treated like a missing one, not taken as the home folder.
        HomeVariable home("");
        EXPECT_EQ(detect::Roots::system().home, database_home);
    }
    {
        HomeVariable home(nullptr);
        EXPECT_EQ(detect::Roots::system().home, database_home);
    }
}

// ---- installed version ----

TEST(InstalledVersion, ReadsTheManifestElseTheEntryFile) {
    // An empty optional for manifest or entry_file means that file is not written. An empty
    // expected means no version is found, which differs from finding an empty one.
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        std::optional<std::string> entry_file;
        std::optional<std::string> expected;
    };
    // Well-formed JSON, 1000 arrays deep, so nothing but the depth limit can reject it. The row
    // with 100 levels must still be accepted.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const std::string rb = "Korva.const_set(:PLUGIN_VERSION, '2.0.1')\n";
    // The manifest rows mostly come with an entry file saying 2.0.1, so the answer shows which
    // source was used: 3.1.0 is the manifest, 2.0.1 the fallback. The manifest value is trimmed
    // and a blank one falls back. The entry file is matched literally, from the marker with one
    // space and a single quote up to the next single quote, and its value is neither trimmed nor
    // dropped when empty.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
        {"manifest wins", R"({"plugin_version": "3.1.0"})", rb, "3.1.0"},
        {"manifest alone", "\n {\"name\": \"Korva\", \"plugin_version\": \"3.1.0\"} \n",
         std::nullopt, "3.1.0"},
        {"plain spaces trimmed", R"({"plugin_version": " 3.1.0 "})", rb, "3.1.0"},
        {"unicode white space trimmed", "{\"plugin_version\": \"\u3000\\t3.1.0\u00A0\\n\u2029\"}",
         rb, "3.1.0"},
        {"inner space kept", R"({"plugin_version": "3.1.0 beta"})", rb, "3.1.0 beta"},
        {"non-ascii version kept", "{\"plugin_version\": \"3.1.0\u00E9\"}", rb, "3.1.0\u00E9"},
        {"number value", R"({"plugin_version": 3})", rb, "2.0.1"},
        {"blank string", "{\"plugin_version\": \" \u3000\u00A0\"}", rb, "2.0.1"},
        {"empty string", R"({"plugin_version": ""})", rb, "2.0.1"},
        {"member missing", R"({"version": "3.1.0"})", rb, "2.0.1"},
        {"top-level array", R"(["plugin_version", "3.1.0"])", rb, "2.0.1"},
        {"parse error", R"({"plugin_version": "3.1.0")", rb, "2.0.1"},
        {"text after the value", R"({"plugin_version": "3.1.0"} x)", rb, "2.0.1"},
        {"byte-order mark before the value", "\xEF\xBB\xBF{\"plugin_version\": \"3.1.0\"}", rb,
         "2.0.1"},
        {"invalid utf-8 manifest", "{\"plugin_version\": \"3.1.0\", \"x\": \"\xFF\"}", rb, "2.0.1"},
        {"nested too deeply", R"({"plugin_version": "3.1.0", "x": )" + deep + "}", rb, "2.0.1"},
        {"nested within the limit",
         R"({"plugin_version": "3.1.0", "x": )" + std::string(100, '[') + std::string(100, ']') +
             "}",
         rb, "3.1.0"},
        {"manifest unusable, no entry file", "[]", std::nullopt, std::nullopt},
        {"marker", std::nullopt, rb, "2.0.1"},
        {"marker not trimmed", std::nullopt, ":PLUGIN_VERSION, ' 2.0.1 '", " 2.0.1 "},
        {"empty quotes", std::nullopt, "X.const_set(:PLUGIN_VERSION, '')", ""},
        {"double quotes", std::nullopt, "X.const_set(:PLUGIN_VERSION, \"2.0.1\")", std::nullopt},
        {"two spaces", std::nullopt, "X.const_set(:PLUGIN_VERSION,  '2.0.1')", std::nullopt},
        {"lower case", std::nullopt, "X.const_set(:plugin_version, '2.0.1')", std::nullopt},
        {"no closing quote", std::nullopt, "X.const_set(:PLUGIN_VERSION, '2.0.1", std::nullopt},
        {"first marker only", std::nullopt, ":PLUGIN_VERSION, '1.0'\n:PLUGIN_VERSION, '2.0'\n",
         "1.0"},
        {"invalid utf-8 entry file", std::nullopt, "# \xC0\xAF\n" + rb, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path plugins = tmp / "Plugins";
        // Made even when neither file follows, so the first row tests missing markers rather than
        // a missing folder.
        fs::create_directories(plugins);
        if (c.manifest) {
            write_file(plugins / "Korva" / "release_manifest.json", *c.manifest);
        }
        if (c.entry_file) {
            write_file(plugins / "Korva.rb", *c.entry_file);
        }
        EXPECT_EQ(detect::installed_version(plugins), c.expected);
    }
}

TEST(InstalledVersion, UnreadableMarkersCountAsAbsent) {
    TempDir tmp;
    // Folders where the files should be cannot be read as files.
    fs::create_directories(tmp / "Plugins" / "Korva" / "release_manifest.json");
    fs::create_directories(tmp / "Plugins" / "Korva.rb");
    EXPECT_EQ(detect::installed_version(tmp / "Plugins"), std::nullopt);
    // A plugins folder that does not exist gives no version either, instead of an error.
    EXPECT_EQ(detect::installed_version(tmp / "missing"), std::nullopt);

    // A pipe with no writer at a marker path would block a plain read forever.
    fs::create_directories(tmp / "Piped" / "Korva");
    // Asserted, because without the pipe the final check would pass merely for want of a file.
    ASSERT_EQ(mkfifo((tmp / "Piped" / "Korva" / "release_manifest.json").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((tmp / "Piped" / "Korva.rb").c_str(), 0644), 0);
    EXPECT_EQ(detect::installed_version(tmp / "Piped"), std::nullopt);
}

// Markers that are huge, sparse, not files at all, or hold text meant to forge a listing or steer
// a terminal: each is read in a bounded piece, and what is shown is printable.
TEST(InstalledVersion, HostileMarkersAreReadInBoundedPiecesAndShownPrintable) {
    // The cast comes before the shift: shifting a plain int by 40 bits would be undefined where
    // int has 32.
    constexpr std::uintmax_t kTerabyte = std::uintmax_t{1} << 40;
    const std::string rb = "Korva.const_set(:PLUGIN_VERSION, '2.0.1')\n";
    // The text is pasted in unescaped. An argument holding a backslash and u0000 therefore reaches
    // the JSON parser as an escape, while one holding a raw control byte reaches it as that byte.
    const auto manifest_of = [](const std::string& version) {
        return R"({"plugin_version": ")" + version + R"("})";
    };
    // A Korva.rb whose first 64 KiB end inside a three-byte character, the marker before it.
    const std::string cut_inside_character =
        rb + std::string(65536 - rb.size() - 1, '#') + "\u6587" + "\n";
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        std::optional<std::string> entry_file;
        std::uintmax_t manifest_size = 0;  // grown sparse to this size when set
        std::uintmax_t entry_file_size = 0;
        std::optional<std::string> expected;
    };
    // The two files are bounded differently. An entry file is searched in its first 65536 bytes
    // only, while a manifest over 1048576 bytes is passed over entirely. For the row cut inside a
    // character, the marker line takes 42 bytes and the padding 65493, which leaves one byte of
    // the three inside the piece; that broken tail must not make the whole text count as invalid
    // UTF-8. Control characters go first, then come trimming and the 64-character cap.
    const std::vector<Case> cases = {
        {"1 TB sparse entry file, marker at the top", std::nullopt, rb, 0, kTerabyte, "2.0.1"},
        {"1 TB sparse entry file, no marker", std::nullopt, "# empty\n", 0, kTerabyte,
         std::nullopt},
        {"1 TB sparse manifest falls back", manifest_of("3.1.0"), rb, kTerabyte, 0, "2.0.1"},
        {"manifest of exactly 1 MiB is read",
         manifest_of("3.1.0") + std::string((1 << 20) - manifest_of("3.1.0").size(), ' '), rb, 0, 0,
         "3.1.0"},
        {"manifest one byte over 1 MiB falls back",
         manifest_of("3.1.0") + std::string((1 << 20) + 1 - manifest_of("3.1.0").size(), ' '), rb,
         0, 0, "2.0.1"},
        {"manifest of 4 MiB of brackets falls back", std::string(4 << 20, '['), rb, 0, 0, "2.0.1"},
        {"manifest of 1 MiB of brackets falls back", std::string(1 << 20, '['), rb, 0, 0, "2.0.1"},
        {"marker past the first 64 KiB", std::nullopt, std::string(65536, '#') + rb, 0, 0,
         std::nullopt},
        {"closing quote past the first 64 KiB", std::nullopt,
         ":PLUGIN_VERSION, '2.0" + std::string(65536, '1') + "'", 0, 0, std::nullopt},
        {"first 64 KiB cut inside a character", std::nullopt, cut_inside_character, 0, 0, "2.0.1"},
        {"newline and escapes in the entry file", std::nullopt,
         ":PLUGIN_VERSION, '2.0.1\n已安装 Korva 9.9.9\x1b]0;pwned\x07\x1b[2J\r'", 0, 0,
         "2.0.1已安装 Korva 9.9.9]0;pwned[2J"},
        {"NUL in the manifest", manifest_of("3.1\\u00000"), rb, 0, 0, "3.10"},
        {"DEL, C1 controls and direction marks", manifest_of("3.1\x7f\u0085\u009b.0\u202e\u2066"),
         rb, 0, 0, "3.1.0"},
        {"line and paragraph separators", manifest_of("3\u2028.1\u2029.0"), rb, 0, 0, "3.1.0"},
        {"only controls falls back", manifest_of("\\u0000\\u001b\\n"), rb, 0, 0, "2.0.1"},
        {"spaces freed by removed controls trimmed", manifest_of("\\u0001 3.1.0 \\u0002"), rb, 0, 0,
         "3.1.0"},
        {"manifest version capped at 64 characters", manifest_of(std::string(200, '7')), rb, 0, 0,
         std::string(64, '7')},
        {"entry file version capped at 64 characters", std::nullopt,
         ":PLUGIN_VERSION, '" + std::string(100, '8') + "'", 0, 0, std::string(64, '8')},
        {"cap counts characters, not bytes", std::nullopt,
         ":PLUGIN_VERSION, '" +
             [] {
                 // Seventy characters of three bytes each, 210 bytes in all. A cap counted in
                 // bytes would stop after 21 whole characters.
                 std::string s;
                 for (int i = 0; i < 70; ++i) {
                     s += "\u7248";
                 }
                 return s;
             }() +
             "'",
         0, 0,
         [] {
             // The 64 characters that must remain take up 192 bytes.
             std::string s;
             for (int i = 0; i < 64; ++i) {
                 s += "\u7248";
             }
             return s;
         }()},
    };
    struct rusage before {};
    // Read after the table is built, so the megabytes held by its own strings are already part of
    // the starting peak.
    getrusage(RUSAGE_SELF, &before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path plugins = tmp / "Plugins";
        fs::create_directories(plugins);
        const fs::path manifest = plugins / "Korva" / "release_manifest.json";
        const fs::path entry_file = plugins / "Korva.rb";
        if (c.manifest) {
            write_file(manifest, *c.manifest);
        }
        if (c.entry_file) {
            write_file(entry_file, *c.entry_file);
        }
        // Growing comes after writing: resize_file keeps the text at the top and extends the file
        // with zeros, which take no disk space where the file system supports holes.
        if (c.manifest_size != 0) {
            fs::resize_file(manifest, c.manifest_size);
        }
        if (c.entry_file_size != 0) {
            fs::resize_file(entry_file, c.entry_file_size);
        }
        EXPECT_EQ(detect::installed_version(plugins), c.expected);
    }
    // Nothing was read whole: the terabyte files and the large manifests left no trace in memory.
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // The peak never falls during a process's life, so one reading after the loop covers every
    // row. On Linux the unit is KiB, which makes the allowance 64 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
}

// ---- running check ----

// A copy of a harmless program under a chosen file name, running until the end of the scope;
// `argv0` is the name its command line gives it (the path when empty).
class NamedProcess {
  public:
    // Linux names a process after the file it executes, so the copy's file name is what the check
    // sees. The copy fails if the target already exists, hence a separate folder for each process.
    NamedProcess(const fs::path& folder, const std::string& name, std::string argv0 = {}) {
        const fs::path program = folder / name;
        fs::create_directories(folder);
        fs::copy_file("/bin/sleep", program);
        std::string path = program.string();
        if (argv0.empty()) {
            argv0 = path;
        }
        // A writable array, because argv takes non-const pointers. The sleep of 60 seconds also
        // ends the program by itself should the destructor never run.
        char arg1[] = "60";
        char* argv[] = {argv0.data(), arg1, nullptr};
        // posix_spawn returns the error number itself, with zero for success. After a failure the
        // pid is not meaningful, so it is reset and stop() then does nothing.
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            ADD_FAILURE() << "cannot start " << path;
            pid_ = -1;
        }
    }
    ~NamedProcess() { stop(); }
    // Two copies would both kill and wait for the same pid.
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    // May be called early and again from the destructor. Clearing the pid afterwards keeps the
    // second call from signalling an unrelated process that has been given the same number.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Reaps the child, since a killed process stays in the process table as a zombie until
            // it is waited for. A wait interrupted by a signal is repeated.
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

  private:
    // -1 means nothing to stop. It must never reach kill(), where -1 addresses every process the
    // user may signal.
    pid_t pid_ = -1;
};

// The directory iterator holds a descriptor of its own, which is counted as well. The number is
// thus only good for comparison with another call's result.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// No child of the test process is left behind, not even a zombie.
bool no_children_left() {
    // With WNOHANG the call returns 0 while a child still runs and a pid for one that has ended.
    // Only a failure with ECHILD says there are no children.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// One test, so that no other test of this program starts a SketchUp process meanwhile. The check
// reads the process table itself; the system's pgrep, asked at each step too, must agree.
TEST(SketchUpRunning, FindsAProcessNamedExactlySketchUp) {
    TempDir tmp;
    const std::size_t descriptors = open_descriptors();
    const auto running = [] {
        const bool found = detect::sketchup_running();
        EXPECT_EQ(detect::sketchup_running("/usr/bin/pgrep"), found) << "pgrep answers otherwise";
        return found;
    };
    // The baseline: this test needs a machine on which no real SketchUp is running.
    EXPECT_FALSE(running());
    {
        // The match must respect case and cover the whole name. Linux keeps 15 characters of a
        // process name, so the 14 of SketchUpHelper are not cut short.
        NamedProcess lower(tmp / "lower", "sketchup");
        NamedProcess longer(tmp / "longer", "SketchUpHelper");
        // Only its command line says SketchUp; the process is named after its executable.
        NamedProcess called(tmp / "called", "sleep", "SketchUp");
        // A thread of ours named SketchUp is not a process of that name.
        std::promise<void> named;
        // Both promises are declared before the thread, so they are destroyed after it has been
        // joined. This one keeps the thread alive while the check runs.
        std::promise<void> done;
        std::jthread thread([&] {
            ::pthread_setname_np(::pthread_self(), "SketchUp");
            named.set_value();
            done.get_future().wait();
        });
        // Without this wait the check could run before the thread has taken its name, and would
        // prove nothing.
        named.get_future().wait();
        // All four near misses exist at this moment: the lower-case name, the longer one, the
        // command line and the thread.
        EXPECT_FALSE(running());
        done.set_value();
        // The thread is gone before the real match starts, so a positive answer can come only from
        // that process.
        thread.join();
        NamedProcess exact(tmp / "exact", "SketchUp");
        EXPECT_TRUE(running());
        exact.stop();
        EXPECT_FALSE(running());
    }
    // Checked after the block closes, because the helper processes are children of the test until
    // their destructors have reaped them.
    EXPECT_TRUE(no_children_left());
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(SketchUpRunning, TrustsOnlyANormalExitWithOutput) {
    struct Case {
        const char* name;
        std::string script;  // body of a shell script standing in for pgrep
        bool expected;
    };
    // A true answer needs both exit status 0 and text on standard output. The rows with another
    // status or a signal print 4242 first, so output alone is shown not to be enough. The last row
    // exits with 1 unless it gets exactly -x and SketchUp as arguments and /dev/null as input.
    const std::vector<Case> cases = {
        {"match printed", "echo 4242\n", true},
        {"exit 0 without output", "exit 0\n", false},
        {"output on standard error only", "echo 4242 >&2\n", false},
        {"other status", "echo 4242\nexit 1\n", false},
        {"killed by a signal", "echo 4242\nkill -KILL $$\n", false},
        // Fills the error pipe far beyond its buffer before answering: both must be drained.
        {"much error output", "head -c 1000000 /dev/zero >&2\necho 4242\n", true},
        {"arguments and input",
         "[ $# -eq 2 ] && [ \"$1\" = -x ] && [ \"$2\" = SketchUp ] || exit 1\n"
         "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 1\n"
         "echo 4242\n",
         true},
    };
    // Counted once before the loop, so a descriptor lost in any single row shows up at the end.
    const std::size_t descriptors = open_descriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path fake = tmp / "pgrep";
        write_file(fake, "#!/bin/sh\n" + c.script);
        // Adds the execute permission, without which the script could not be started and the rows
        // expecting true would fail.
        fs::permissions(fake, fs::perms::owner_all);
        EXPECT_EQ(detect::sketchup_running(fake), c.expected);
    }
    EXPECT_TRUE(no_children_left());
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(SketchUpRunning, PgrepGetsOnlyItsStandardDescriptors) {
    // A descriptor that every child would inherit unless the spawn closes it.
    const int ours = ::open("/dev/null", O_RDONLY);
    // Rules out a failed open, which gives -1, and the numbers 0 to 2, which the child has in its
    // own right.
    ASSERT_GE(ours, 3);
    TempDir tmp;
    const fs::path fake = tmp / "pgrep";
    // The script works by the opposite sign: finding our descriptor open on /dev/null it exits
    // with 1, which reads as not running. Only when that number is closed or refers to something
    // else does it print 4242 and yield true.
    write_file(fake, "#!/bin/sh\n[ \"$(readlink /proc/$$/fd/" + std::to_string(ours) +
                         ")\" = /dev/null ] && exit 1\necho 4242\n");
    fs::permissions(fake, fs::perms::owner_all);
    EXPECT_TRUE(detect::sketchup_running(fake));
    ::close(ours);
}

TEST(SketchUpRunning, AProgramThatCannotStartMeansNotRunning) {
    TempDir tmp;
    // The script would report a match if it ran, but it is not given the execute permission as the
    // fakes above are.
    write_file(tmp / "not-executable", "#!/bin/sh\necho 4242\n");
    const std::size_t descriptors = open_descriptors();
    EXPECT_FALSE(detect::sketchup_running(tmp / "missing" / "pgrep"));
    EXPECT_FALSE(detect::sketchup_running(tmp / "not-executable"));
    // A bare name is not looked up in PATH.
    EXPECT_FALSE(detect::sketchup_running("pgrep"));
    // A failed start must give back whatever was opened for it and leave no child to reap.
    EXPECT_TRUE(no_children_left());
    EXPECT_EQ(open_descriptors(), descriptors);
}

// ---- hand-picked folder ----

TEST(PluginsDirFromPicked, RecognisesThePluginsFolderAndItsParents) {
    // A path whose last part is Plugins is returned as given. Otherwise SketchUp/Plugins below it
    // is preferred if it is a folder, then Plugins, and if neither exists the answer is
    // SketchUp/Plugins.
    TempDir tmp;
    const fs::path t = tmp.path();
    fs::create_directories(t / "support" / "SketchUp" / "Plugins");
    fs::create_directories(t / "inner" / "SketchUp" / "Plugins");  // picked: inner/SketchUp
    // Both candidates exist here, so this folder shows which one takes precedence.
    fs::create_directories(t / "both" / "SketchUp" / "Plugins");
    fs::create_directories(t / "both" / "Plugins");
    fs::create_directories(t / "empty");
    write_file(t / "file" / "SketchUp" / "Plugins", "");
    fs::create_directories(t / "dangling" / "SketchUp");
    fs::create_symlink(t / "gone", t / "dangling" / "SketchUp" / "Plugins");
    // A real folder beside the dangling link: the link must be passed over and this second
    // candidate chosen.
    fs::create_directories(t / "dangling" / "Plugins");
    fs::create_directories(t / "lower" / "plugins");

    const std::string s = t.native();
    struct Case {
        std::string picked;
        std::string expected;
    };
    // A folder already named Plugins need not exist and keeps its trailing slash or dot. The name
    // is case-sensitive, so lower/plugins is treated as a parent. A path ending in two dots is not
    // normalised; Plugins is simply appended to it.
    const std::vector<Case> cases = {
        {s + "/support/SketchUp/Plugins", s + "/support/SketchUp/Plugins"},
        {s + "/support/SketchUp/Plugins/", s + "/support/SketchUp/Plugins/"},
        {s + "/missing/Plugins", s + "/missing/Plugins"},
        {s + "/missing/Plugins/./", s + "/missing/Plugins/./"},
        {s + "/lower/plugins", s + "/lower/plugins/SketchUp/Plugins"},
        {s + "/support", s + "/support/SketchUp/Plugins"},
        {s + "/support/", s + "/support/SketchUp/Plugins"},
        {s + "/inner/SketchUp", s + "/inner/SketchUp/Plugins"},
        {s + "/both", s + "/both/SketchUp/Plugins"},
        {s + "/empty", s + "/empty/SketchUp/Plugins"},
        {s + "/file", s + "/file/SketchUp/Plugins"},
        {s + "/dangling", s + "/dangling/Plugins"},
        {s + "/support/SketchUp/Plugins/..", s + "/support/SketchUp/Plugins/../Plugins"},
        {"/", "/SketchUp/Plugins"},
    };
    for (const auto& c : cases) {
        // Compared as strings, because path equality works part by part and would overlook a
        // doubled separator.
        EXPECT_EQ(detect::plugins_dir_from_picked(c.picked).native(), c.expected) << c.picked;
    }
}

}  // namespace
