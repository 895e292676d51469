// One upgrade run over and over under strace, with the N-th call of one file-system operation
// failing, or the process killed at it, for every N that the run reaches. Whatever happens, what a
// user sees in the Plugins folder (the names without a leading dot) is the whole old installation
// when a failure was reported and the whole new one on success, byte for byte; after a kill, the
// next run finishes or undoes what was left.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "support/child_process.hpp"
#include "support/file_tree.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Every call through which an installation changes or reads the file system.
const std::vector<std::string> kOperations = {
    "openat",   "mkdirat",    "mkdir",      "write", "pwrite64",  "rename", "renameat", "renameat2",
    "unlinkat", "unlink",     "rmdir",      "fsync", "fdatasync", "syncfs", "fchmod",   "read",
    "pread64",  "newfstatat", "getdents64", "flock", "close",     "linkat"};

// Runs of one operation and column at most; beyond that every k-th call is failed, and the last.
constexpr int kMostRunsPerOperation = 24;

// A few dozen files in folders, one at the top beside the two of the plug-in. The Chinese name
// keeps the writing to one thread, so that "the N-th call" is one call of the whole run.
std::vector<RawEntry> package_entries() {
    std::vector<RawEntry> entries = {
        stored_entry("Korva.rb", "new entry"), stored_entry("Korva/", ""),
        stored_entry("Korva/说明.txt", "说明"), stored_entry("NOTES.txt", "notes")};
    for (int i = 0; i < 24; ++i) {
        const std::string folder = "Korva/part" + std::to_string(i % 3) + "/";
        entries.push_back(stored_entry(folder + "f" + std::to_string(i) + ".rb",
                                       compressible_text(3'000, static_cast<unsigned>(i))));
    }
    RawEntry tool = zstd_entry("Korva/bin/tool", random_bytes(20'000, 5));
    tool.external_attributes = 0100755u << 16;
    entries.push_back(tool);
    return entries;
}

// The earlier version, with one file the package holds unchanged, which the upgrade keeps.
void install_old_version_keeping_a_file(const fs::path& plugins) {
    install_old_version(plugins);
    write_file(plugins / "Korva/说明.txt", "说明");
}

bool is_visible(const std::string& relative) {
    return !relative.starts_with(".");
}

FileTree visible(const fs::path& plugins) {
    FileTree out;
    for (auto& [name, what] : snapshot(plugins)) {
        if (is_visible(name)) {
            out[name] = what;
        }
    }
    return out;
}

struct Outcome {
    ExitStatus status;
    std::string log;  // strace's output
};

Outcome run(std::vector<std::string> argv, const fs::path& scratch) {
    ChildOptions options;
    options.argv = std::move(argv);
    // LeakSanitizer cannot work in a traced process; the sweep is about files, not leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = environment_with(
        {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}});
    options.stdout_file = scratch / "stdout";
    options.stderr_file = scratch / "stderr";
    ChildProcess child(options);
    EXPECT_TRUE(child.started());
    auto status = child.wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(status) << "still running after a minute";
    return {status.value_or(ExitStatus{true, 9}), read_file(scratch / "trace")};
}

std::vector<std::string> install_command(const fs::path& package, const fs::path& plugins) {
    return {KORVA_INSTALL_ONCE, package.string(), plugins.string()};
}

std::vector<std::string> traced(std::vector<std::string> strace_options,
                                const std::vector<std::string>& command, const fs::path& log) {
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log.string()};
    argv.insert(argv.end(), strace_options.begin(), strace_options.end());
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// How often each operation is called before the program's own first call (the loader's) and
// after it, in one clean run.
struct CallCounts {
    std::map<std::string, int> before;
    std::map<std::string, int> own;
};

CallCounts count_calls(const std::string& log) {
    static const std::regex line(R"(^(?:\d+ +)?([a-z0-9_]+)\()");
    CallCounts counts;
    bool started = false;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (!std::regex_search(text, match, line)) {
            continue;
        }
        const std::string name = match[1];
        if (text.find("/korva-test-install-once/start") != std::string::npos) {
            started = true;
        } else {
            ++(started ? counts.own : counts.before)[name];
        }
    }
    return counts;
}

std::string operation_list() {
    std::string list = "access";
    for (const std::string& op : kOperations) {
        list += "," + op;
    }
    return list;
}

class Sweep : public ::testing::Test {
  protected:
    void SetUp() override {
        const Outcome probe =
            run({"strace", "-f", "-qq", "-o", "/dev/null", "true"}, scratch_.path());
        if (!probe.status.success()) {
            GTEST_SKIP() << "strace cannot trace here (not installed, or ptrace refused)";
        }
        write_file(package_, raw_zip(package_entries()));
        write_file(damaged_, raw_zip({stored_entry("Korva.rb", "newer"), [] {
                                          RawEntry bad = stored_entry("Korva/z.rb", "z");
                                          bad.crc32 ^= 1;
                                          return bad;
                                      }()}));
        install_old_version_keeping_a_file(plugins_);
        old_ = visible(plugins_);
        const Outcome clean = run(traced({"-e", "trace=" + operation_list()},
                                         install_command(package_, plugins_), trace_),
                                  scratch_.path());
        ASSERT_TRUE(clean.status.success()) << read_file(scratch_ / "stderr");
        counts_ = count_calls(clean.log);
        new_ = visible(plugins_);
        new_whole_ = snapshot(plugins_);
        ASSERT_NE(old_, new_);
        ASSERT_TRUE(new_.contains("NOTES.txt") && new_.contains("Korva/bin/tool"));
        ASSERT_TRUE(counts_.own.contains("linkat"));  // the unchanged file was kept
    }

    void fresh_old_installation() {
        fs::remove_all(plugins_);
        install_old_version_keeping_a_file(plugins_);
    }

    // The calls of the operation to make fail: every one of the program's own calls, or a stride
    // through them and the last, then on until a run no longer reaches the call.
    std::vector<int> calls_to_fail(const std::string& op) const {
        const int first = counts_.before.contains(op) ? counts_.before.at(op) + 1 : 1;
        const int own = counts_.own.contains(op) ? counts_.own.at(op) : 0;
        const int stride = std::max(1, (own + kMostRunsPerOperation - 1) / kMostRunsPerOperation);
        std::vector<int> calls;
        for (int n = first; n < first + own; n += stride) {
            calls.push_back(n);
        }
        if (own > 0 && calls.back() != first + own - 1) {
            calls.push_back(first + own - 1);
        }
        return calls;
    }

    TempDir scratch_;
    fs::path package_ = scratch_ / "korva.rbz";
    fs::path damaged_ = scratch_ / "damaged.rbz";
    fs::path plugins_ = scratch_ / "Plugins";
    fs::path trace_ = scratch_ / "trace";
    CallCounts counts_;
    FileTree old_;
    FileTree new_;
    FileTree new_whole_;  // hidden names included: nothing of ours is left after success
};

TEST_F(Sweep, AFailingCallLeavesTheWholeOldOrTheWholeNewInstallation) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's runtime makes system calls of its own between the program's (it probes
    // memory by writing to a pipe, and ends with status 0 when that write fails), so the N-th
    // call is not always the installation's. The debug build runs the sweep.
    GTEST_SKIP() << "the sanitizer's own calls mix with the installation's";
#endif
    int failed_runs = 0;
    int successful_runs = 0;
    for (const std::string& op : kOperations) {
        const int failed_before = failed_runs;
        const int successful_before = successful_runs;
        std::vector<int> calls = calls_to_fail(op);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const int n = calls[i];
            SCOPED_TRACE(op + " call " + std::to_string(n) + " fails with EIO");
            fresh_old_installation();
            const Outcome faulted =
                run(traced({"-e", "trace=" + op, "-e",
                            "inject=" + op + ":error=EIO:when=" + std::to_string(n)},
                           install_command(package_, plugins_), trace_),
                    scratch_.path());
            if (faulted.log.find("(INJECTED)") == std::string::npos) {
                EXPECT_TRUE(faulted.status.success());
                break;  // the run no longer reaches the call
            }
            if (i + 1 == calls.size()) {
                calls.push_back(n + 1);  // a failure can lead to calls a clean run never makes
            }
            ASSERT_FALSE(faulted.status.signalled);
            if (faulted.status.code == 0) {
                ++successful_runs;
                EXPECT_EQ(visible(plugins_), new_);
            } else {
                ++failed_runs;
                EXPECT_EQ(faulted.status.code, 1);
                EXPECT_FALSE(read_file(scratch_ / "stderr").empty());
                EXPECT_EQ(visible(plugins_), old_);
            }
            // Whatever the failure left hidden, the next run deals with it.
            ASSERT_TRUE(run(install_command(package_, plugins_), scratch_.path()).status.success())
                << read_file(scratch_ / "stderr");
            EXPECT_EQ(snapshot(plugins_), new_whole_);
        }
        std::printf("%-10s failure reported, old kept: %3d   success, new whole: %3d\n", op.c_str(),
                    failed_runs - failed_before, successful_runs - successful_before);
    }
    // Both ends were met: failures that brought the old one back, and failures that came too late
    // to matter (the deletion of the old one) or were taken care of.
    EXPECT_GT(failed_runs, 0);
    EXPECT_GT(successful_runs, 0);
}

// Killed at each call, during an upgrade and during a fresh install, with nothing run after it:
// the names SketchUp loads are the whole old installation or the whole new one (a mix only while
// the commit's journal is there to finish it); the next start then leaves one whole version and
// nothing hidden, and the next run installs as if nothing had happened.
TEST_F(Sweep, AKilledRunLeavesOneWholeVersionAndTheNextStartTidiesUp) {
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"an upgrade", install_old_version_keeping_a_file},
        {"a fresh install",
         [](const fs::path& p) { write_file(p / "Other.rb", "another plug-in"); }},
    };
    int killed_runs = 0;
    for (const Case& c : cases) {
        fs::remove_all(plugins_);
        c.make(plugins_);
        const FileTree old = visible(plugins_);
        for (const std::string& op : kOperations) {
            std::map<std::string, int> seen;  // what the kill left visible
            std::vector<int> calls = calls_to_fail(op);
            for (std::size_t i = 0; i < calls.size(); ++i) {
                const int n = calls[i];
                SCOPED_TRACE(c.label + ": " + op + " call " + std::to_string(n) + " kills the run");
                fs::remove_all(plugins_);
                c.make(plugins_);
                const Outcome killed =
                    run(traced({"-e", "trace=" + op, "-e",
                                "inject=" + op + ":signal=KILL:when=" + std::to_string(n)},
                               install_command(package_, plugins_), trace_),
                        scratch_.path());
                if (!killed.status.signalled) {
                    EXPECT_TRUE(killed.status.success());
                    break;
                }
                if (i + 1 == calls.size()) {
                    calls.push_back(n + 1);
                }
                ++killed_runs;
                EXPECT_EQ(killed.status.code, SIGKILL);
                const FileTree between = visible(plugins_);
                const bool committing = fs::exists(plugins_ / ".Korva-install/commit");
                EXPECT_TRUE(between == old || between == new_ || committing);
                ++seen[between == old ? "old" : between == new_ ? "new" : "mixed"];

                ASSERT_TRUE(run({KORVA_INSTALL_ONCE, "--start", plugins_.string()}, scratch_.path())
                                .status.success());
                const FileTree started = snapshot(plugins_);
                EXPECT_TRUE(started == visible(plugins_));  // nothing hidden is left
                EXPECT_TRUE(started == old || started == new_);

                ASSERT_TRUE(
                    run(install_command(package_, plugins_), scratch_.path()).status.success())
                    << read_file(scratch_ / "stderr");
                EXPECT_EQ(snapshot(plugins_), new_whole_);
            }
            std::printf("%-16s %-10s killed, then old: %3d   new: %3d   mixed (journal): %d\n",
                        c.label.c_str(), op.c_str(), seen["old"], seen["new"], seen["mixed"]);
        }
    }
    EXPECT_GT(killed_runs, 0);
}

}  // namespace

namespace {

// The flush before the new version is put in place fails with EIO: the installation fails with
// its message and the Plugins folder is what it was, for an upgrade and a fresh install alike
// (the renames must not reach the device before the new files' data).
TEST_F(Sweep, AFailedFlushFailsAnInstallationAndKeepsWhatWasThere) {
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"over a previous installation", install_old_version},
        {"a fresh install",
         [](const fs::path& p) { write_file(p / "Other.rb", "another plug-in"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(plugins_);
        c.make(plugins_);
        const FileTree before = snapshot(plugins_);
        const Outcome outcome =
            run(traced({"-e", "trace=syncfs", "-e", "inject=syncfs:error=EIO:when=1"},
                       install_command(package_, plugins_), trace_),
                scratch_.path());
        EXPECT_NE(outcome.log.find("(INJECTED)"), std::string::npos);
        EXPECT_EQ(outcome.status.code, 1);
        EXPECT_EQ(read_file(scratch_ / "stderr"),
                  "无法把新版本写入磁盘 " + plugins_.string() +
                      "：读写出错（Input/output error, os error 5）\n");
        EXPECT_EQ(snapshot(plugins_), before);
    }
}

// The commit fails at its second rename and the swap back fails too, twice: the message says where
// the old version is kept, and the next start puts it back.
TEST_F(Sweep, AFailedRestoreSaysWhereTheOldVersionIsAndTheNextStartPutsItBack) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's own calls mix with the installation's";
#endif
    fresh_old_installation();
    const Outcome outcome =
        run(traced({"-e", "trace=renameat2", "-e", "inject=renameat2:error=EIO:when=2+"},
                   install_command(package_, plugins_), trace_),
            scratch_.path());
    EXPECT_EQ(outcome.status.code, 1);
    EXPECT_EQ(read_file(scratch_ / "stderr"),
              "无法把新版本放入 " + (plugins_ / "Korva.rb").string() +
                  "：读写出错（Input/output error, os error 5）\n旧版本保存在 " +
                  (plugins_ / ".Korva-install").string() + "\n");
    EXPECT_NE(visible(plugins_), old_);  // the new Korva folder stands beside the old Korva.rb

    ASSERT_TRUE(
        run({KORVA_INSTALL_ONCE, "--start", plugins_.string()}, scratch_.path()).status.success());
    EXPECT_EQ(snapshot(plugins_), old_);
}

}  // namespace
