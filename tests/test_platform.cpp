#include "platform/platform.hpp"

#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Sets an environment variable for the life of the object and puts the old value back after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

#ifdef __APPLE__
constexpr const char* kOpenerName = "open";
#else
constexpr const char* kOpenerName = "xdg-open";
#endif

// A stand-in for the desktop's opener, first on PATH. It records its process id, its arguments
// one per line, what its standard input is and which descriptors it holds, then waits until the
// test lets it go (bounded, so that it can never outlive a failed test by long).
class FakeOpener {
  public:
    FakeOpener() {
        const auto bin = dir_ / "bin";
        write_file(
            bin / kOpenerName,
            "#!/bin/sh\n"
            "out='" +
                (dir_ / "report").string() +
                "'\n"
                "{ echo \"pid=$$\"; echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done\n"
                "  echo \"stdin=$(readlink /proc/self/fd/0)\"; echo \"fds=$(ls /proc/self/fd | tr "
                "'\\n' ' ')\"\n"
                "} > \"$out.tmp\"\n"
                "mv \"$out.tmp\" \"$out\"\n"
                "n=0; while [ ! -e '" +
                (dir_ / "release").string() +
                "' ] && [ $n -lt 300 ]; do\n"
                "  sleep 0.05; n=$((n+1)); done\n");
        chmod((bin / kOpenerName).c_str(), 0755);
        path_ = std::make_unique<ScopedEnv>("PATH", bin.string() + ":/usr/bin:/bin");
    }

    const std::filesystem::path& dir() const { return dir_.path(); }
    bool reported() const { return std::filesystem::exists(dir_ / "report"); }
    std::string report() const { return read_file(dir_ / "report"); }
    pid_t pid() const {
        const std::string text = report();
        const auto at = text.find("pid=");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 4));
    }
    void release() const { write_file(dir_ / "release", ""); }

  private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
};

bool no_children_left() {
    return testing_support::children_of_this_process().empty();
}

}  // namespace

// TMPDIR where set; otherwise a folder of the user's own, never a name in /tmp that every user
// shares unless nothing else is known.
TEST(TempDir, IsTmpdirWhenSetAndAFolderOfTheUserOtherwise) {
    using Value = std::optional<std::string>;
    const struct {
        Value tmpdir, cache, home, runtime;
        std::string expected;  // elsewhere than macOS
    } cases[] = {
        {"/some/where/else", "/c", "/h", "/r", "/some/where/else"},
        {"", "/home/k/cache", "/home/k", "/run/user/7", "/home/k/cache"},
        {std::nullopt, std::nullopt, "/home/k", "/run/user/7", "/home/k/.cache"},
        {std::nullopt, "relative/cache", "/home/k", std::nullopt, "/home/k/.cache"},
        {std::nullopt, std::nullopt, std::nullopt, "/run/user/7", "/run/user/7"},
        {std::nullopt, std::nullopt, "", "relative", "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        ScopedEnv cache("XDG_CACHE_HOME", c.cache);
        ScopedEnv home("HOME", c.home);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
#ifdef __APPLE__
        if (c.tmpdir && !c.tmpdir->empty()) {
            EXPECT_EQ(platform::temp_dir(), *c.tmpdir);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(platform::temp_dir()));
        }
#else
        EXPECT_EQ(platform::temp_dir(), c.expected);
#endif
    }
}

TEST(OpenDetached, PassesTheTargetAsTheOnlyArgumentWithoutAShell) {
    const std::vector<std::string> targets = {
        "/Users/me/Library/Application Support/SketchUp 2024/SketchUp/Plugins",
        "/tmp/插件 目录/Plugins",
        "https://help.korva.example/?a=1&b=2;c",
        "$(touch injected) `touch injected` 'quoted' \"double\" | > injected",
        "-h",
    };
    for (const auto& target : targets) {
        FakeOpener opener;
        platform::open_detached(target);
        ASSERT_TRUE(eventually([&] { return opener.reported(); })) << target;
        const std::string report = opener.report();
        EXPECT_NE(report.find("argc=1\n"), std::string::npos) << report;
        EXPECT_NE(report.find("arg=" + target + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("stdin=/dev/null\n"), std::string::npos) << report;
        opener.release();
        EXPECT_TRUE(eventually(no_children_left)) << target;
        EXPECT_FALSE(std::filesystem::exists("injected"));
        EXPECT_FALSE(std::filesystem::exists(opener.dir() / "bin" / "injected"));
    }
}

TEST(OpenDetached, ReturnsAtOnceAndTheOpenerIsReapedWhenItEnds) {
    FakeOpener opener;
    // A descriptor of ours that a started program must not inherit.
    const int null_fd = open("/dev/null", O_RDONLY);
    const int ours = fcntl(null_fd, F_DUPFD, 50);  // above what a shell and ls open themselves
    close(null_fd);
    ASSERT_GE(ours, 50);
    platform::open_detached("/tmp");
    // The opener waits for the release file, so it is still running here: the call did not
    // wait for it.
    ASSERT_TRUE(eventually([&] { return opener.reported(); }));
    const pid_t pid = opener.pid();
    ASSERT_GT(pid, 0);
    EXPECT_NE(testing_support::process_state(pid).value_or('Z'), 'Z');
    EXPECT_EQ(opener.report().find(" " + std::to_string(ours) + " "), std::string::npos)
        << opener.report();
    close(ours);

    opener.release();
    // Gone from the process table altogether, not left behind as a zombie.
    EXPECT_TRUE(eventually([&] { return !testing_support::process_state(pid).has_value(); }))
        << "state " << testing_support::process_state(pid).value_or('-');
    EXPECT_TRUE(no_children_left());
}

TEST(OpenDetached, IgnoresAnOpenerThatCannotBeStarted) {
    TempDir empty;
    for (const std::string& path : {empty.path().string(), std::string()}) {
        ScopedEnv without_opener("PATH", path);
        platform::open_detached("/tmp");
        EXPECT_TRUE(eventually(no_children_left));
    }
    // Present but not executable.
    write_file(empty / kOpenerName, "#!/bin/sh\nexit 0\n");
    chmod((empty / kOpenerName).c_str(), 0644);
    ScopedEnv not_executable("PATH", empty.path().string());
    platform::open_detached("/tmp");
    EXPECT_TRUE(eventually(no_children_left));
}

#ifndef __APPLE__

namespace {

constexpr const char* kPickerTitle = "选择 SketchUp 的 Plugins 目录";

// Runs the folder dialog in a child process on the given display, so that the toolkit's
// one-time set-up and its global state stay out of this test program. The answer comes back
// through a pipe: "-" when cancelled, else the folder.
class PickerInChild {
  public:
    struct Options {
        std::optional<std::filesystem::path> home;        // HOME for the child
        std::optional<std::filesystem::path> error_file;  // where the child's stderr goes
        bool settings_in_memory = true;                   // no settings daemon here
    };

    explicit PickerInChild(const std::string& display) : PickerInChild(display, Options{}) {}
    PickerInChild(const std::string& display, const Options& options) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            setenv("DISPLAY", display.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            if (options.settings_in_memory) {
                setenv("GSETTINGS_BACKEND", "memory", 1);
            }
            if (options.home) {
                setenv("HOME", options.home->c_str(), 1);
            }
            if (options.error_file) {
                const int fd =
                    open(options.error_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
                    std::_Exit(3);
                }
                close(fd);
            }
            const auto chosen = platform::pick_folder(kPickerTitle);
            // The dialog runs in a program of its own: GTK never enters this process.
            const bool gtk_here =
                read_file("/proc/self/maps").find("libgtk-3") != std::string::npos;
            const std::string answer =
                (chosen ? chosen->string() : "-") + (gtk_here ? " (GTK loaded)" : "");
            if (write(fds[1], answer.data(), answer.size()) < 0) {
                std::_Exit(2);
            }
            std::_Exit(0);
        }
        close(fds[1]);
        read_fd_ = fds[0];
    }
    ~PickerInChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (read_fd_ >= 0) {
            close(read_fd_);
        }
    }
    PickerInChild(const PickerInChild&) = delete;
    PickerInChild& operator=(const PickerInChild&) = delete;

    // The child's answer once it has ended within the timeout.
    std::optional<std::string> answer(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int raw = 0;
        while (waitpid(pid_, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
        if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
            return std::nullopt;
        }
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(read_fd_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

  private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
};

class FolderPicker : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server_.running()) {
            FAIL() << "Xvfb did not start: " << read_file(scratch_ / "xvfb.log");
        }
        client_ = std::make_unique<testing_support::XClient>(server_.display());
        ASSERT_TRUE(client_->connected());
    }

    TempDir scratch_;
    testing_support::XvfbServer server_{scratch_ / "xvfb.log"};
    std::unique_ptr<testing_support::XClient> client_;
};

}  // namespace

TEST_F(FolderPicker, ClosingTheDialogIsACancel) {
    PickerInChild picker(server_.display());
    const auto dialog = client_->wait_for_window(kPickerTitle, 30s);
    ASSERT_TRUE(dialog.has_value()) << "no window titled " << kPickerTitle;
    client_->close_window(*dialog);
    EXPECT_EQ(picker.answer(30s), "-");
}

TEST_F(FolderPicker, ReturnsTheFolderTheUserChose) {
    const std::filesystem::path chosen = scratch_ / "SketchUp 2024";
    std::filesystem::create_directories(chosen / "SketchUp" / "Plugins");
    PickerInChild picker(server_.display());
    const auto dialog = client_->wait_for_window(kPickerTitle, 30s);
    ASSERT_TRUE(dialog.has_value()) << "no window titled " << kPickerTitle;
    client_->focus(*dialog);
    std::this_thread::sleep_for(1s);
    // A typed "/" opens the dialog's location field, which takes the rest of the path once it
    // is there; Return chooses the folder named in it. The field may complete the name with a
    // selected "/", which Delete takes away again.
    client_->type("/");
    std::this_thread::sleep_for(1s);
    client_->type(chosen.string().substr(1));
    std::this_thread::sleep_for(500ms);
    client_->key("Delete");
    client_->key("Return");
    EXPECT_EQ(picker.answer(30s), chosen.string());
}

// The dialog opens in the home folder, so accepting it at once chooses that folder; and in normal
// use (a desktop without a settings daemon included) the toolkit writes nothing on our stderr.
TEST_F(FolderPicker, OpensInTheHomeFolderAndKeepsStandardErrorClean) {
    const std::filesystem::path home = scratch_ / "home";
    std::filesystem::create_directories(home);
    const std::filesystem::path errors = scratch_ / "picker-stderr";
    PickerInChild picker(server_.display(),
                         {.home = home, .error_file = errors, .settings_in_memory = false});
    const auto dialog = client_->wait_for_window(kPickerTitle, 30s);
    ASSERT_TRUE(dialog.has_value()) << "no window titled " << kPickerTitle;
    client_->focus(*dialog);
    std::this_thread::sleep_for(1s);
    client_->key("Return");
    EXPECT_EQ(picker.answer(30s), home.string());
    EXPECT_EQ(read_file(errors), "");
}

#endif

// The dialog's program is started from beside the program or not at all. When the program's own
// path cannot be read (no /proc here), a bare name would be searched on the PATH; the dialog is
// unavailable instead, with the reason its button shows.
TEST(FolderDialogProgram, IsStartedOnlyFromBesideTheProgram) {
    const std::string beside = std::string(KORVA_BINARY_DIR) + "/tests/korva-folder-dialog";
    ASSERT_TRUE(std::filesystem::exists(beside));
    // The program is looked for once per process, so the case without a path runs in a child
    // made before this process looks.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string answer = "skip";
        if (unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0) {
            const auto problem = platform::folder_picker_problem();
            answer = !problem          ? "no problem"
                     : problem->module ? "program " + problem->module->string()
                                       : "program folder unknown";
            answer += platform::pick_folder(kPickerTitle) ? " | picked" : " | none";
        }
        const bool written =
            write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        std::_Exit(written ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    close(fds[1]);
    std::string answer;
    char buffer[1024];
    for (ssize_t got = 0; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Here, with the program's path known, the program beside it is the one in use.
    EXPECT_FALSE(platform::folder_picker_problem().has_value());

    if (answer == "skip") {
        GTEST_SKIP() << "no mount namespace of our own to hide /proc in (needs root)";
    }
    EXPECT_EQ(answer, "program folder unknown | none");
}

// The Noto CJK collection of Debian's fonts-noto-cjk.
const std::filesystem::path kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

TEST(FontCandidates, MacOsFontsFirstThenTheSimplifiedChineseFaceOfNoto) {
    const auto candidates = platform::cjk_font_candidates();
    ASSERT_GE(candidates.size(), 5u);
    const std::vector<std::string> mac = {
        "/System/Library/Fonts/PingFang.ttc", "/System/Library/Fonts/Hiragino Sans GB.ttc",
        "/System/Library/Fonts/STHeiti Light.ttc", "/Library/Fonts/Arial Unicode.ttf"};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        EXPECT_EQ(candidates[i].path, mac[i]);
        EXPECT_EQ(candidates[i].face_index, 0);
    }
    if (!std::filesystem::exists(kNoto)) {
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    }
    // Whatever face index the list gives the Noto collection must be its Simplified Chinese face.
    bool found = false;
    for (const auto& candidate : candidates) {
        if (candidate.path != kNoto) {
            continue;
        }
        found = true;
        FT_Library library = nullptr;
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(library, kNoto.c_str(), candidate.face_index, &face), 0);
        EXPECT_STREQ(face->family_name, "Noto Sans CJK SC");
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    EXPECT_TRUE(found);
}
