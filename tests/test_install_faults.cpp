// File-system faults met while installing over a previous installation, on real files: each gives
// its own message and leaves the previous installation exactly as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "base/files.hpp"
#include "install/install.hpp"
#include "support/file_tree.hpp"
#include "support/mounts.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

RawEntry damaged(const std::string& name, const std::string& data) {
    RawEntry entry = stored_entry(name, data);
    entry.crc32 ^= 1;
    return entry;
}

// Entries of a plausible package: the entry file and many small files under Korva.
std::vector<RawEntry> many_good_entries(int count) {
    std::vector<RawEntry> entries = {stored_entry("Korva.rb", "new entry"),
                                     stored_entry("Korva/", "")};
    for (int i = 0; i < count; ++i) {
        entries.push_back(stored_entry("Korva/lib/part" + std::to_string(i) + ".rb",
                                       compressible_text(2'000, static_cast<unsigned>(i))));
    }
    return entries;
}

struct Fault {
    std::string label;
    // Makes the world of the fault under the scratch folder: the package and what stands in the
    // Plugins folder. Returns false when the system refused to set it up.
    std::function<bool(const TempDir& t, const fs::path& plugins, const fs::path& package)> make;
    std::string plugins_name;  // relative to the scratch folder
    std::string message;       // {P} stands for the Plugins folder
};

std::string with_plugins(std::string message, const fs::path& plugins) {
    for (std::size_t at; (at = message.find("{P}")) != std::string::npos;) {
        message.replace(at, 3, plugins.string());
    }
    return message;
}

// Runs each fault: its exact message, and afterwards the whole scratch folder, hidden names
// included, is what it was, so nothing of ours is left.
void expect_each_keeps_the_previous_installation(const std::vector<Fault>& faults,
                                                 std::function<void()> after_each) {
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.label);
        TempDir t;
        const TempDir elsewhere;  // the package stays out of the folder compared
        const fs::path plugins = t / fault.plugins_name;
        const fs::path package = elsewhere / "korva.rbz";
        ASSERT_TRUE(fault.make(t, plugins, package)) << "the system refused to set this up";
        const FileTree before = snapshot(t.path());

        const auto outcome = install::install_rbz(package, plugins, "1.0.0");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), with_plugins(fault.message, plugins));
        EXPECT_EQ(snapshot(t.path()), before);
        after_each();
    }
}

const std::string small_package =
    raw_zip({stored_entry("Korva.rb", "new entry"), stored_entry("Korva/main.rb", "main")});

}  // namespace

TEST(InstallFaults, FaultsOfTheFileSystemKeepThePreviousInstallation) {
    if (const auto reason = private_mounts_unavailable()) {
        GTEST_SKIP() << "needs small file systems mounted by the test: " << *reason;
    }
    // Mounts live as long as their case; the scratch folder outlives them.
    std::vector<std::unique_ptr<TmpfsMount>> mounts;
    auto mount = [&mounts](const fs::path& where, const std::string& options) -> TmpfsMount* {
        mounts.push_back(std::make_unique<TmpfsMount>(where, options));
        return mounts.back()->mounted() ? mounts.back().get() : nullptr;
    };
    const std::vector<Fault> faults = {
        {"a full disk during extraction",
         [&](const TempDir& t, const fs::path& p, const fs::path& pkg) {
             if (mount(t / "disk", "size=1m") == nullptr) {
                 return false;
             }
             install_old_version(p);
             write_file(pkg, raw_zip({stored_entry("Korva.rb", "new entry"),
                                      stored_entry("Korva/big.bin", random_bytes(3'000'000, 7)),
                                      stored_entry("Korva/after.rb", "after")}));
             return true;
         },
         "disk/Plugins",
         "写入 {P}/Korva/big.bin 失败：磁盘空间不足（No space left on device, os error "
         "28）\n磁盘空间不足，请清理后重试。"},
        {"a file of the package in a read-only folder",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             TmpfsMount* docs = mount(p / "docs", "size=64k");
             if (docs == nullptr || !docs->make_read_only()) {
                 return false;
             }
             write_file(pkg, raw_zip({stored_entry("Korva.rb", "new entry"),
                                      stored_entry("Korva/main.rb", "main"),
                                      stored_entry("docs/guide.txt", "guide")}));
             return true;
         },
         // The package's docs is written beside it; the mount point cannot be swapped.
         "Plugins", "无法把新版本放入 {P}/docs：正被占用（Device or resource busy, os error 16）"},
        {"the Plugins folder on a read-only file system",
         [&](const TempDir& t, const fs::path& p, const fs::path& pkg) {
             TmpfsMount* disk = mount(t / "disk", "size=1m");
             if (disk == nullptr) {
                 return false;
             }
             install_old_version(p);
             write_file(pkg, small_package);
             return disk->make_read_only();
         },
         "disk/Plugins",
         "无法删除旧版本目录 {P}/Korva：磁盘为只读（Read-only file system, os error "
         "30）\n请检查该文件夹的读写权限后重试。"},
        {"a Plugins folder to be made on a read-only file system",
         [&](const TempDir& t, const fs::path&, const fs::path& pkg) {
             write_file(pkg, small_package);
             TmpfsMount* disk = mount(t / "disk", "size=64k");
             return disk != nullptr && disk->make_read_only();
         },
         "disk/Plugins",
         "无法创建插件目录 {P}：磁盘为只读（Read-only file system, os error "
         "30）\n请检查该文件夹的读写权限后重试。"},
    };
    expect_each_keeps_the_previous_installation(faults, [&mounts] { mounts.clear(); });
}

TEST(InstallFaults, FaultsOfThePluginsFolderKeepThePreviousInstallation) {
    const std::vector<Fault> faults = {
        {"a file of the package where a folder is",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             fs::create_directories(p / "README");
             write_file(pkg, raw_zip({stored_entry("Korva.rb", "new entry"),
                                      stored_entry("Korva/main.rb", "main"),
                                      stored_entry("README", "read me")}));
             return true;
         },
         "Plugins", "无法写入 {P}/README：是一个文件夹（Is a directory, os error 21）"},
        {"a folder of the package under a file",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             write_file(pkg, raw_zip({stored_entry("Korva.rb", "new entry"),
                                      stored_entry("Korva/main.rb", "main"),
                                      stored_entry("Other.rb/inside.txt", "x")}));
             return true;
         },
         "Plugins", "无法创建目录 {P}/Other.rb：已存在（File exists, os error 17）"},
        {"a file named Korva",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             write_file(p / "Korva", "a file");
             write_file(p / "Korva.rb", "old entry");
             write_file(pkg, small_package);
             return true;
         },
         "Plugins",
         "无法删除旧版本目录 {P}/Korva：路径中有一项不是文件夹（Not a directory, os error 20）"},
        {"a destination whose parent is a file",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             write_file(p.parent_path(), "a file");
             write_file(pkg, small_package);
             return true;
         },
         "file/Plugins",
         "无法创建插件目录 {P}：路径中有一项不是文件夹（Not a directory, os error 20）"},
        {"a package that is gone when the extraction opens it",
         [&](const TempDir&, const fs::path& p, const fs::path&) {
             install_old_version(p);
             return true;
         },
         "Plugins", "无法打开安装包：文件或文件夹不存在（No such file or directory, os error 2）"},
        {"a damaged entry after many good ones",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             std::vector<RawEntry> entries = many_good_entries(300);
             entries.push_back(stored_entry("NOTES.txt", "notes"));
             entries.push_back(damaged("Korva/lib/last.rb", compressible_text(50'000, 9)));
             write_file(pkg, raw_zip(entries));
             return true;
         },
         "Plugins", "写入 {P}/Korva/lib/last.rb 失败：数据损坏（CRC-32 不符）"},
    };
    expect_each_keeps_the_previous_installation(faults, [] {});
}

namespace {

// Where to kill an installation, told by what appears in the Plugins folder.
struct KillPoint {
    std::string label;
    std::string top_name;    // kill when this name appears at the top, or
    int files_in_korva = 0;  // when this many files have appeared in a folder named Korva
};

// Runs install_rbz in a child process and kills it with SIGKILL at the kill point, watching the
// Plugins folder and every folder made below it with inotify. True when the kill came before the
// child ended by itself.
bool install_and_kill(const fs::path& package, const fs::path& plugins, const KillPoint& point) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) {
        ADD_FAILURE() << "inotify: " << std::strerror(errno);
        return false;
    }
    constexpr std::uint32_t kEvents = IN_CREATE | IN_MOVED_TO;
    const int top = ::inotify_add_watch(watch, plugins.c_str(), kEvents);
    // Both on one processor, the child at idle priority: each event wakes the watcher ahead of
    // the child, so the kill lands close to its point instead of many files later.
    cpu_set_t all;
    ::sched_getaffinity(0, sizeof all, &all);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
    const pid_t child = ::fork();
    if (child == 0) {
        const sched_param idle{};
        ::sched_setscheduler(0, SCHED_IDLE, &idle);
        const auto outcome = install::install_rbz(package, plugins, "1.0.0");
        std::_Exit(outcome ? 0 : 1);
    }
    std::map<int, fs::path> folders = {{top, plugins}};  // every watched folder
    int files = 0;
    bool killed = false;
    alignas(inotify_event) char buffer[64 * 1024];
    while (!killed) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            ::close(watch);
            ::sched_setaffinity(0, sizeof all, &all);
            return false;
        }
        pollfd ready{watch, POLLIN, 0};
        ::poll(&ready, 1, 20);
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; n > 0 && at < n && !killed;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len > 0 ? event->name : "";
            if (!folders.contains(event->wd)) {
                continue;
            }
            const fs::path folder = folders[event->wd];
            if (event->wd == top && name == point.top_name) {
                killed = true;
            } else if ((event->mask & IN_ISDIR) != 0 && (event->mask & IN_CREATE) != 0) {
                folders[::inotify_add_watch(watch, (folder / name).c_str(), kEvents)] =
                    folder / name;
            } else if (folder.filename() == "Korva" || folder.parent_path().filename() == "Korva") {
                killed = point.files_in_korva > 0 && ++files >= point.files_in_korva;
            }
        }
        if (killed) {
            ::kill(child, SIGKILL);
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(watch);
    ::sched_setaffinity(0, sizeof all, &all);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What SketchUp sees: the names without a leading dot.
FileTree visible(const FileTree& tree) {
    FileTree out;
    for (const auto& [name, what] : tree) {
        if (!name.starts_with(".")) {
            out[name] = what;
        }
    }
    return out;
}

}  // namespace

// An upgrade killed at several points, and nothing run after it: the names SketchUp loads are
// the whole old installation or the whole new one. A failing run then finds it so too, and after
// a good run the new version is complete and nothing of ours is left.
TEST(InstallFaults, AnUpgradeKilledAtAnyPointLeavesOneWholeVersion) {
    TempDir scratch;
    const fs::path package = scratch / "korva.rbz";
    const fs::path damaged_package = scratch / "damaged.rbz";
    std::vector<RawEntry> entries = many_good_entries(200);
    entries.push_back(stored_entry("NOTES.txt", "notes"));  // a new name at the top
    for (int i = 0; i < 200; ++i) {
        entries.push_back(stored_entry("Korva/more" + std::to_string(i) + ".rb",
                                       random_bytes(16'000, static_cast<unsigned>(i))));
    }
    write_file(package, raw_zip(entries));
    write_file(damaged_package,
               raw_zip({stored_entry("Korva.rb", "newer"), damaged("Korva/z.rb", "z")}));

    install_old_version(scratch / "reference");
    const FileTree old = snapshot(scratch / "reference");
    ASSERT_TRUE(install::install_rbz(package, scratch / "reference", "1.0.0"));
    const FileTree upgraded = snapshot(scratch / "reference");

    const std::vector<KillPoint> points = {
        {"when the work folder is made", install::kWorkName},
        {"after the first file", "", 1},
        {"after a hundred files", "", 100},
        {"after three hundred files", "", 300},
        {"while the names are put in place", "Korva.rb"},
        {"when the new version is in place", "NOTES.txt"},
    };
    int killed_while_writing = 0;
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.label);
        // A kill meant for the writing lands later when the watcher is kept from running long
        // enough (a loaded machine); such a point is tried again, a few times at most.
        const bool meant_for_writing =
            point.files_in_korva > 0 || point.top_name == std::string(install::kWorkName);
        for (int attempt = 0; attempt < 3; ++attempt) {
            TempDir t;
            const fs::path plugins = t / "Plugins";
            install_old_version(plugins);
            const bool killed = install_and_kill(package, plugins, point);

            // Only a kill between the few renames of the commit can leave a mix, and then the
            // journal is there for the next start to finish it.
            const FileTree between = visible(snapshot(plugins));
            const bool committing =
                fs::exists(plugins / install::kWorkName / "commit") && between != visible(upgraded);
            EXPECT_TRUE(between == old || between == visible(upgraded) || committing)
                << "killed: " << killed;
            killed_while_writing += killed && between == old ? 1 : 0;
            // A failing run first finishes or undoes what was left, then keeps that whole.
            const auto failed = install::install_rbz(damaged_package, plugins, "1.0.0");
            ASSERT_FALSE(failed);
            const FileTree after_failure = snapshot(plugins);
            EXPECT_TRUE(after_failure == old || after_failure == upgraded);

            const auto outcome = install::install_rbz(package, plugins, "1.0.0");
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(outcome->files_written, 402u);
            EXPECT_EQ(snapshot(plugins), upgraded);
            if (!meant_for_writing || (killed && between == old)) {
                break;
            }
        }
    }
    // The kills that matter most came while the new version was being written.
    EXPECT_GE(killed_while_writing, 3);
}

namespace {

constexpr uid_t kOrdinaryUser = 65534;  // "nobody"

// Hands the tree to the user, links included and not followed.
void give_to(const fs::path& root, uid_t user) {
    ASSERT_EQ(::lchown(root.c_str(), user, user), 0) << root << ": " << std::strerror(errno);
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(item.path().c_str(), user, user), 0) << item.path();
    }
}

// Runs install_rbz in a child process as an ordinary user (root drops to "nobody" there; anyone
// else is one already). The outcome: "ok" or the message; nothing when the child could not
// become that user.
std::optional<std::string> install_as_ordinary_user(const fs::path& package,
                                                    const fs::path& plugins) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                                 ::setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0 ||
                                 ::setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0)) {
            std::_Exit(3);
        }
        const auto outcome = install::install_rbz(package, plugins, "1.0.0");
        const std::string said = outcome ? "ok" : outcome.error();
        const bool sent =
            ::write(pipe_fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        std::_Exit(sent ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        return std::nullopt;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return said;
}

RawEntry with_mode(RawEntry entry, std::uint32_t mode) {
    entry.system = 3;
    entry.external_attributes = mode << 16;
    return entry;
}

}  // namespace

// The later of two entries of one name replaces the earlier even when the earlier is read-only;
// root would not notice, so this runs as an ordinary user.
TEST(InstallFaults, ARepeatedNameReplacesAReadOnlyCopy) {
    struct Case {
        std::string label;
        std::function<void(const fs::path& plugins)> prepare;
        std::vector<RawEntry> entries;
        std::string outcome;  // "ok" or the message; {P} stands for the Plugins folder
        // What the package's names hold afterwards: kind, mode and bytes as in a snapshot.
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a read-only copy, then a writable one",
         [](const fs::path&) {},
         {with_mode(stored_entry("Korva.rb", "first"), 0100444),
          stored_entry("Korva/main.rb", "main"),
          with_mode(stored_entry("Korva.rb", "second"), 0100644)},
         "ok",
         {{"Korva.rb", "file 0644 second"}, {"Korva/main.rb", "file 0644 main"}}},
        {"two read-only copies",
         [](const fs::path&) {},
         {with_mode(stored_entry("Korva/x.rb", "first"), 0100444),
          with_mode(stored_entry("Korva/x.rb", "second"), 0100444),
          stored_entry("Korva.rb", "entry")},
         "ok",
         {{"Korva/x.rb", "file 0444 second"}, {"Korva.rb", "file 0644 entry"}}},
        {"a read-only file that was there before, then a failure",
         [](const fs::path& p) {
             write_file(p / "README", "theirs");
             fs::permissions(p / "README", fs::perms(0444));
         },
         {stored_entry("Korva.rb", "new entry"), stored_entry("README", "ours"),
          damaged("Korva/z.rb", "z")},
         "写入 {P}/Korva/z.rb 失败：数据损坏（CRC-32 不符）",
         // Put back as it was, like every name the package would have replaced.
         {{"README", "file 0444 theirs"}, {"Korva.rb", "file 0644 old entry"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path plugins = t / "Plugins";
        install_old_version(plugins);
        c.prepare(plugins);
        write_file(t / "korva.rbz", raw_zip(c.entries));
        fs::permissions(t.path(), fs::perms(0755));
        const mode_t mask = ::umask(022);
        if (::geteuid() == 0) {
            give_to(plugins, kOrdinaryUser);
        }
        const std::optional<std::string> outcome =
            install_as_ordinary_user(t / "korva.rbz", plugins);
        ::umask(mask);
        if (!outcome) {
            GTEST_SKIP() << "the system does not let this process become an ordinary user";
        }
        EXPECT_EQ(*outcome, with_plugins(c.outcome, plugins));
        const FileTree after = snapshot(plugins);
        for (const auto& [name, what] : c.expected) {
            ASSERT_TRUE(after.contains(name)) << name;
            EXPECT_EQ(after.at(name), what) << name;
        }
        EXPECT_FALSE(fs::exists(plugins / install::kWorkName));
    }
}

// What stands under the lock's name decides: a read-only file (another account's, or left so) is
// locked for reading, and held by someone else it refuses the installation; anything but a
// regular file is refused with its path, and nothing is written.
TEST(InstallFaults, TheLockNameIsLockedReadOnlyOrRefused) {
    struct Case {
        std::string label;
        std::function<void(const fs::path& lock)> make;
        bool held_by_another = false;  // a live lock on the file while the installation runs
        std::string outcome;           // "ok" or the message; {P} stands for the Plugins folder
    };
    const std::string not_a_file = "无法锁定插件目录 {P}：{P}/.Korva-lock 不是普通文件";
    const std::vector<Case> cases = {
        {"a read-only lock file left behind",
         [](const fs::path& lock) {
             write_file(lock, "");
             fs::permissions(lock, fs::perms(0444));
         },
         false, "ok"},
        {"another account's live lock",
         [](const fs::path& lock) {
             write_file(lock, "");
             fs::permissions(lock, fs::perms(0644));
         },
         true, "另一个安装程序正在安装到 {P}，请等它完成后再试。"},
        {"a folder", [](const fs::path& lock) { fs::create_directories(lock); }, false, not_a_file},
        {"a link", [](const fs::path& lock) { fs::create_symlink("Korva.rb", lock); }, false,
         not_a_file},
        {"a pipe", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }, false,
         not_a_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path plugins = t / "Plugins";
        install_old_version(plugins);
        write_file(t / "korva.rbz", small_package);
        fs::permissions(t.path(), fs::perms(0755));
        if (::geteuid() == 0) {
            give_to(plugins, kOrdinaryUser);
        }
        const fs::path lock = plugins / install::kLockName;
        c.make(lock);  // made by this process: for the ordinary user, another account's
        std::optional<files::UniqueFd> holder;
        if (c.held_by_another) {
            holder.emplace(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(holder->get(), LOCK_EX | LOCK_NB), 0);
        }
        const FileTree before = snapshot(plugins);
        const std::optional<std::string> outcome =
            install_as_ordinary_user(t / "korva.rbz", plugins);
        if (!outcome) {
            GTEST_SKIP() << "the system does not let this process become an ordinary user";
        }
        EXPECT_EQ(*outcome, with_plugins(c.outcome, plugins));
        if (c.outcome == "ok") {
            EXPECT_EQ(read_file(plugins / "Korva.rb"), "new entry");
            EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));  // removed as the lock went
        } else {
            EXPECT_EQ(snapshot(plugins), before);
        }
    }
}
