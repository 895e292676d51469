// Two installations of one Plugins folder at once, and a program starting while one runs: the
// second is refused at once and touches nothing, and the folder ends with the whole old or one
// whole new installation, never a mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>

#include "base/text.hpp"
#include "install/install.hpp"
#include "support/file_tree.hpp"
#include "support/pause.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "words/words.hpp"

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<RawEntry> package_entries(const std::string& tag, int files) {
    std::vector<RawEntry> entries = {stored_entry("Korva.rb", "entry " + tag),
                                     stored_entry("Korva/", "")};
    for (int i = 0; i < files; ++i) {
        entries.push_back(stored_entry("Korva/lib/part" + std::to_string(i) + ".rb",
                                       tag + compressible_text(1'000, static_cast<unsigned>(i))));
    }
    return entries;
}

// The end state a folder must have after installing the package alone, made in a folder of its
// own.
FileTree installed_alone(const fs::path& scratch, const fs::path& package,
                         const std::string& name) {
    const fs::path plugins = scratch / name;
    install_old_version(plugins);
    const auto outcome = install::install_rbz(package, plugins, "1.0.0");
    EXPECT_TRUE(outcome) << outcome.error();
    return snapshot(plugins);
}

// An installation in a child process; killed and reaped on every path of a test, so that a failed
// assertion never leaves it paused.
class InstallInChild {
  public:
    InstallInChild(const fs::path& package, const fs::path& plugins) : pid_(::fork()) {
        if (pid_ == 0) {
            const auto outcome = install::install_rbz(package, plugins, "1.0.0");
            std::_Exit(outcome ? 0 : 1);
        }
    }
    ~InstallInChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)exit_code();
        }
    }
    InstallInChild(const InstallInChild&) = delete;
    InstallInChild& operator=(const InstallInChild&) = delete;

    pid_t pid() const { return pid_; }

    int exit_code() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_;
};

struct Overlap {
    std::string label;
    bool first_damaged = false;  // the first installation fails at its last entry
    // What becomes of the paused first installation: continued or killed.
    int then_signal = SIGCONT;
    int first_exit = 0;
    enum class End { old, first, second } end = End::first;
};

}  // namespace

TEST(InstallConcurrent, ASecondInstallerIsRefusedAndTheFolderEndsWhole) {
    TempDir scratch;
    const fs::path first = scratch / "first.rbz";
    const fs::path damaged = scratch / "damaged.rbz";
    const fs::path second = scratch / "second.rbz";
    write_file(first, raw_zip(package_entries("first", 2'000)));
    auto broken = package_entries("first", 2'000);
    broken.push_back(stored_entry("Korva/z.rb", "z"));
    broken.back().crc32 ^= 1;
    write_file(damaged, raw_zip(broken));
    write_file(second, raw_zip(package_entries("second", 20)));

    const fs::path reference = scratch / "reference";
    install_old_version(reference);
    const FileTree old = snapshot(reference);
    const FileTree first_alone = installed_alone(scratch.path(), first, "first-alone");
    const FileTree second_alone = installed_alone(scratch.path(), second, "second-alone");

    const std::vector<Overlap> cases = {
        {"the first goes on and completes", false, SIGCONT, 0, Overlap::End::first},
        {"the first goes on and fails", true, SIGCONT, 1, Overlap::End::old},
        {"the first is killed, then the second runs", false, SIGKILL, 128 + SIGKILL,
         Overlap::End::second},
    };
    for (const Overlap& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path plugins = t / "Plugins";
        install_old_version(plugins);
        std::optional<InstallInChild> started;
        ASSERT_TRUE(pause_when_created(plugins, install::kWorkName, 30s, [&] {
            started.emplace(c.first_damaged ? damaged : first, plugins);
            return started->pid();
        })) << "the first installation was not caught in the middle";
        InstallInChild& child = *started;

        // While it is paused in the middle: a second installation is refused with the folder's
        // name and changes nothing, and a program starting meanwhile leaves the live hidden
        // folder alone.
        const FileTree during = snapshot(plugins);
        const auto refused = install::install_rbz(second, plugins, "1.0.0");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), words::folder_busy(text::display_path(plugins)));
        install::finish_interrupted(plugins);
        EXPECT_EQ(snapshot(plugins), during);

        ::kill(child.pid(), c.then_signal);
        EXPECT_EQ(child.exit_code(), c.first_exit);
        if (c.end == Overlap::End::second) {
            const auto outcome = install::install_rbz(second, plugins, "1.0.0");
            ASSERT_TRUE(outcome) << outcome.error();
        }
        const FileTree& expected = c.end == Overlap::End::old     ? old
                                   : c.end == Overlap::End::first ? first_alone
                                                                  : second_alone;
        EXPECT_EQ(snapshot(plugins), expected);
    }
}

// What a killed installation left is finished or undone by the next program that starts, before
// it reads any version: a paused upgrade killed in the middle comes back as the old installation.
TEST(InstallConcurrent, AStartingProgramUndoesWhatAKilledInstallationLeft) {
    TempDir scratch;
    const fs::path package = scratch / "first.rbz";
    write_file(package, raw_zip(package_entries("first", 2'000)));
    const fs::path plugins = scratch / "Plugins";
    install_old_version(plugins);
    const FileTree old = snapshot(plugins);

    std::optional<InstallInChild> started;
    ASSERT_TRUE(pause_when_created(plugins, install::kWorkName, 30s, [&] {
        started.emplace(package, plugins);
        return started->pid();
    }));
    InstallInChild& child = *started;
    ::kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.exit_code(), 128 + SIGKILL);
    ASSERT_NE(snapshot(plugins), old);

    EXPECT_TRUE(install::finish_interrupted(plugins));
    EXPECT_EQ(snapshot(plugins), old);
    EXPECT_FALSE(install::finish_interrupted(plugins));  // nothing left: nothing to do
}

// A package checked through an open descriptor is the one installed, even when its name is taken
// over by another file in between (korva-install's --sha256).
TEST(InstallConcurrent, AnOpenPackageIsInstalledEvenWhenItsNameIsReplaced) {
    TempDir scratch;
    const fs::path package = scratch / "korva.rbz";
    write_file(package, raw_zip(package_entries("checked", 3)));
    const FileTree checked = installed_alone(scratch.path(), package, "alone");
    const auto expected_digest = install::sha256_file(package);
    ASSERT_TRUE(expected_digest);

    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(install::sha256_open_file(fd), expected_digest);
    write_file(scratch / "other.rbz", raw_zip(package_entries("swapped", 3)));
    fs::rename(scratch / "other.rbz", package);

    const fs::path plugins = scratch / "Plugins";
    install_old_version(plugins);
    const auto outcome = install::install_rbz(fd, plugins, "1.0.0");
    ::close(fd);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(snapshot(plugins), checked);
}
