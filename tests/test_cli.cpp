// korva-install as a real process in a sandbox home, against the local release service.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/text.hpp"
#include "cli/options.hpp"
#include "cli/progress_view.hpp"
#include "detect/detect.hpp"
#include "install/install.hpp"
#include "support/child_process.hpp"
#include "support/file_tree.hpp"
#include "support/local_service.hpp"
#include "support/pause.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

using namespace engine;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using release_service::Route;
using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Runs the built installer as a child process in a throwaway home and checks its exit status, both
// output streams, the folders it leaves and the requests the local release service counted. A
// CliWorld owns the home and the service: start builds the command line and environment, and run
// waits for the end and reads the captured output back. Expected texts come partly from the words
// functions and partly from literals. Some tests call the progress view or the option parser
// directly instead. Tests that need root or a namespace of their own skip themselves where the
// system does not grant it.
const fs::path kBinary = KORVA_BINARY_DIR;
// The development build is the default of a run because it takes the service's address from
// KORVA_RELEASE_BASE_URL. The shipped build in kProgram is expected to ignore that variable, so a
// run of it makes no request to the local service.
const fs::path kDevProgram = kBinary / "korva-install-dev";
const fs::path kProgram = kBinary / "korva-install";
// Installing this package writes four files, a count that many expected result lines repeat as a
// literal. A sample with another number of files, another version or another size therefore breaks
// texts in several tests, among them the "1.7 KB" of the terminal test.
const fs::path kSamplePackage = kBinary / "samples/korva-3.2.0.rbz";

// Builds the whole of standard error for a usage error, so tests can compare with equality and
// notice an extra line. The line end is added here, as with the other words texts, which are
// compared with a "\n" put after them.
std::string usage(std::string_view problem) {
    return words::usage_error(problem) + "\n";
}

// The first of the command prefixes under which `true` runs here, if any.
std::optional<std::vector<std::string>> first_that_runs(
    const std::vector<std::vector<std::string>>& prefixes) {
    // A prefix is judged by really running it, because a tool can be installed and still be denied
    // the namespace it asks for. The order is a preference: the first prefix that works ends the
    // search, so the plain form is listed before the one that maps the user to root.
    for (const auto& command : prefixes) {
        ChildOptions options;
        options.argv = command;
        options.argv.push_back("true");
        options.env = testing_support::environment_with({});
        options.stderr_file = "/dev/null";
        ChildProcess probe(options);
        // An empty status means the probe had not ended within the limit. That counts like a
        // failed one, and the search goes on with the next prefix.
        const auto status = probe.wait_for(30s);
        if (status && status->success()) {
            return command;
        }
    }
    return std::nullopt;
}

// The command that runs a program in a PID namespace of its own with its own /proc, so that
// pgrep sees only what the test starts there: a SketchUp process of another test running at the
// same time cannot make ours refuse, nor ours make theirs. Nothing when the system offers none.
const std::optional<std::vector<std::string>>& private_pids() {
    // The static is filled by the first call, so the probing costs its processes once per test
    // program, and later calls return the same answer by reference. The table test can therefore
    // ask again for each of its running cases at no cost.
    static const std::optional<std::vector<std::string>> prefix = [] {
        // A new PID namespace holds the children of unshare and not unshare itself, hence --fork.
        // Without --mount-proc pgrep would still read the system's /proc and see foreign
        // processes, and --kill-child ends the forked child when unshare dies. The second form
        // also makes a user namespace, which is how an ordinary user can get the other namespaces
        // where the system permits it.
        const std::vector<std::vector<std::string>> tries = {
            {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"},
            {"unshare", "--map-root-user", "--pid", "--fork", "--mount-proc", "--kill-child"},
        };
        return first_that_runs(tries);
    }();
    return prefix;
}

// Holds copies of both streams, not paths. The captured files have the same names in each run of a
// world, so an Outcome kept from an earlier run stays as it was when the next run writes them
// again.
struct Outcome {
    testing_support::ExitStatus status;
    std::string out;
    std::string err;
};

// A sandbox home with SketchUp 2024 (Korva 3.1.0 installed) and SketchUp 2023 (none), a
// temporary folder, and the local release service offering the sample package as 3.2.0.
class CliWorld {
  public:
    // Lays out the state the expectations are written against. The manifest is what makes 2024
    // count as 3.1.0, legacy.rb shows after an upgrade whether the old folder was replaced or
    // merely written over, and other_plugin.rb is the neighbour that must come through unchanged.
    // The body may use scratch_ and service_ because both members are initialised before it runs.
    CliWorld() {
        write_file(plugins(2024) / "Korva" / "release_manifest.json",
                   R"({"plugin_version": "3.1.0"})");
        write_file(plugins(2024) / "Korva" / "legacy.rb", "# only in 3.1.0\n");
        write_file(plugins(2024) / "Korva.rb", "# :PLUGIN_VERSION, '3.1.0'\n");
        write_file(plugins(2024) / "other_plugin.rb", "# not ours\n");
        // A bare Plugins folder is enough for 2023 to be detected; with no Korva file in it, an
        // install there is reported as fresh and an uninstall finds nothing to remove.
        fs::create_directories(plugins(2023));
        fs::create_directories(scratch_ / "tmp");
        release_service::Package package;
        package.file = kSamplePackage;
        package.version = "3.2.0";
        package.file_name = "korva-3.2.0.rbz";
        // The digest is left unset, and installs from the service pass their check that way. A
        // test that wants a mismatch sets a package with a digest of its own over this one.
        service_->set_package(package);
    }

    // Gives tests the running service so they can swap the package, plant faults and read request
    // counts. The reference is valid while the world lives. Counts add up over the runs of one
    // world, so a test with several runs compares totals.
    release_service::Server& service() { return *service_; }
    fs::path home() const { return scratch_ / "home"; }
    fs::path scratch() const { return scratch_.path(); }
    // The folder that --dir also accepts in place of the Plugins folder, as the program then goes
    // on to SketchUp/Plugins inside it. For 2024 this ends in "Library/Application
    // Support/SketchUp 2024", and plugins(2024) adds the two remaining levels.
    fs::path support(int year) const {
        return home() / "Library" / "Application Support" / ("SketchUp " + std::to_string(year));
    }
    fs::path plugins(int year) const { return support(year) / "SketchUp" / "Plugins"; }
    // Puts the path through the same display function the expected messages use, so a comparison
    // holds whatever name the temporary folder got.
    std::string shown(int year) const { return text::display_path(plugins(year)); }

    // An aggregate with defaults, so that a test names just the fields it changes. Designated
    // initialisers must follow the order of declaration: moving a field here stops callers such as
    // {.args = ..., .program = ..., .env = ...} from compiling.
    struct Run {
        std::vector<std::string> args;
        // Puts a process called SketchUp beside the program for the length of the run. The table
        // and the listing test ask private_pids() first, since without a namespace of its own that
        // process would be visible to other tests on the machine.
        bool sketchup_running = false;
        fs::path program = kDevProgram;
        std::map<std::string, std::optional<std::string>> env = {};
        std::vector<std::pair<int, int>> fds = {};  // e.g. a terminal as standard output
        bool own_pids = true;  // false: started directly, so that signals reach the program itself
        std::vector<std::string> as = {};  // a command the program runs under, e.g. setpriv
    };

    // Starts the program; with fds given the caller reads, otherwise it waits for the end.
    std::unique_ptr<ChildProcess> start(const Run& run) {
        // The command grows from the outside in: the namespace, the shell that keeps the fake
        // SketchUp, the wrapper in run.as, then the program and its arguments. Each layer runs the
        // rest as its own arguments, so the order decides who sees what. The shell has to be
        // inside the namespace, or the pgrep of the program would not find the process it started.
        std::vector<std::string> argv;
        if (run.own_pids && private_pids()) {
            argv = *private_pids();
        }
        if (run.sketchup_running) {
            // SketchUp runs until the command has ended; pgrep must see it before the command
            // starts.
            const fs::path fake = scratch_ / "bin" / "SketchUp";
            // pgrep -x compares the process name, which Linux takes from the name of the executed
            // file. Hence sleep is copied under the name SketchUp instead of being started as it
            // is. The copy is made once per world and used again by later runs.
            if (!fs::exists(fake)) {
                fs::create_directories(fake.parent_path());
                fs::copy_file("/bin/sleep", fake);
            }
            // "sh" fills $0 and the fake's path is $1; after the shift, "$@" is exactly the rest
            // of the command. The command's status is saved before the kill, so the test sees the
            // program's exit status and not that of kill. The fake ends by itself after 60
            // seconds, which is also the longest a command can count on finding it running.
            argv.insert(argv.end(),
                        {"/bin/sh", "-c",
                         "fake=$1; shift; \"$fake\" 60 & "
                         "until /usr/bin/pgrep -x SketchUp >/dev/null; do sleep 0.01; done; "
                         "\"$@\"; status=$?; kill $!; exit $status",
                         "sh", fake.string()});
        }
        // The wrapper goes directly before the program, so a change of account or of mounts
        // applies to the program and not to the shell and the fake SketchUp around it.
        argv.insert(argv.end(), run.as.begin(), run.as.end());
        argv.push_back(run.program.string());
        argv.insert(argv.end(), run.args.begin(), run.args.end());

        // The environment is layered and later entries win: the sandbox's variables, then the
        // local service's address, then the run's own entries. SandboxAccounts::as depends on this
        // when it replaces HOME with the home of one of its accounts.
        std::map<std::string, std::optional<std::string>> env =
            testing_support::sandbox_variables(scratch_.path());
        env["KORVA_RELEASE_BASE_URL"] = service_->base_url();
        for (const auto& [name, value] : run.env) {
            env[name] = value;
        }
        ChildOptions options;
        options.argv = argv;
        options.env = testing_support::environment_with(env);
        // With descriptors given, standard output belongs to them, for example to a terminal, and
        // no file is set for it. The caller must then read the output itself, as the terminal test
        // does.
        if (run.fds.empty()) {
            options.stdout_file = scratch_ / "stdout";
        }
        options.stderr_file = scratch_ / "stderr";
        options.fds = run.fds;
        return std::make_unique<ChildProcess>(options);
    }

    // Waits before it reads, because the files are complete only when the program has ended. A run
    // that takes longer than two minutes is already recorded as a failure by the expectation; the
    // status built from value_or merely lets the function return, so the test goes on to its other
    // checks.
    Outcome run(const Run& run) {
        auto program = start(run);
        EXPECT_TRUE(program->started());
        const auto status = program->wait_for(120s);
        EXPECT_TRUE(status.has_value()) << "still running";
        return {status.value_or(testing_support::ExitStatus{true, 0}),
                read_file(scratch_ / "stdout"), read_file(scratch_ / "stderr")};
    }

  private:
    // Declared before service_, and so destroyed after it: the service goes down first and the
    // folder is removed when nothing is being served any more.
    TempDir scratch_;
    std::unique_ptr<release_service::Server> service_ = testing_support::start_local_service();
};

// Reads the version with the program's own detection code, so these checks depend on it too. An
// empty result means no Korva version was found there. The listing tests pin the detection itself
// by comparing with literal texts.
std::optional<std::string> version_in(const fs::path& plugins) {
    return detect::installed_version(plugins);
}

// Has the service work out the digest of the sample package, so no digest is written into the
// tests. The string is copied into the return value before the world and its folder are destroyed.
// Tests that have a world at hand ask its service directly.
std::string sample_sha256() {
    CliWorld world;
    return world.service().package_sha256();
}

// The last line of a run on standard error.
std::string summary(std::size_t done, std::size_t failed, std::size_t untried) {
    // The counts are of folders, not of years asked for. One target and a refused query give (0,
    // 0, 1); a folder that fails before one that succeeds gives (1, 1, 0). A year that is not
    // detected appears in none of the three.
    return words::run_summary(done, failed, untried) + "\n";
}

// The stage lines of an install from the service, followed by one line per folder in the order the
// folders are worked on. An install from a local package has neither the query nor the download
// line, so those cases spell out their own text.
std::string plain_progress(const std::vector<std::string>& folders) {
    std::string out =
        "正在查询最新版本…\n当前版本 3.2.0\n正在下载 Korva 3.2.0…\n"
        "正在校验安装包完整性…\n";
    for (const auto& folder : folders) {
        out += words::installing_into(folder) + "\n";
    }
    return out;
}

// What a run must leave in the three Plugins folders a case looks at: SketchUp 2024, 2023 and a
// folder picked by hand (scratch/picked, which the picked-folder rule turns into
// scratch/picked/SketchUp/Plugins). Absent: no Korva there.
struct State {
    // The defaults describe the untouched sandbox, so a case that must change nothing writes {}. A
    // case that gives values gives them by position, in the order 2024, 2023, picked, and then has
    // to name 2024 as well, even where it keeps 3.1.0.
    std::optional<std::string> v2024 = "3.1.0";
    std::optional<std::string> v2023;
    std::optional<std::string> picked;
};

}  // namespace

// ---- usage errors: status 2, the problem and the hint on standard error, nothing done ----

TEST(Cli, UsageErrorsChangeNothingAndAskNothing) {
    // A well-formed digest, so that a row fails for one reason alone. The malformed ones derive
    // from it: digest + "a" has 65 characters, and digest.substr(1) + "g" has the right 64 but
    // ends in a character that is no hexadecimal digit.
    const std::string digest(64, 'a');
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // Several rows fix which problem is named. After --sketchup, "--all" is the next option and
    // not a value. An empty first value of --dir counts as missing, while spaces, or an empty
    // value after a real one, count as a blank folder. 2016 and 2033 lie just outside the accepted
    // years, whose ends 2017 and 2032 are taken in OptionValuesInBothSpellings.
    const std::vector<Case> cases = {
        {{}, std::string(words::kNoCommand)},
        {{"frobnicate"}, words::unknown_command("frobnicate")},
        {{"--all"}, words::unknown_option("--all")},
        {{"install", "--all", "--force"}, words::unknown_option("--force")},
        {{"list", "--all"}, words::unknown_option("--all")},  // an option of another command
        {{"list", "--json=yes"}, words::unknown_option("--json=yes")},
        {{"uninstall", "--all", "--quiet"}, words::unknown_option("--quiet")},
        {{"uninstall", "--all", "--package", "k.rbz"}, words::unknown_option("--package")},
        {{"install"}, std::string(words::kNoTarget)},
        {{"install", "--quiet"}, std::string(words::kNoTarget)},
        {{"uninstall"}, std::string(words::kNoTarget)},
        {{"install", "--all", "stray"}, words::unexpected_argument("stray")},
        {{"install", "--sketchup"}, words::missing_value("--sketchup")},
        {{"install", "--sketchup", "--all"}, words::missing_value("--sketchup")},
        {{"install", "--dir="}, words::missing_value("--dir")},
        // An empty or blank folder, wherever it stands, never means the current folder.
        {{"install", "--dir", ""}, words::missing_value("--dir")},
        {{"install", "--dir", "", "/nowhere/Plugins"}, words::missing_value("--dir")},
        {{"uninstall", "--dir", "/nowhere/Plugins", ""}, std::string(words::kBlankDir)},
        {{"install", "--dir", "/nowhere/a", "", "/nowhere/b"}, std::string(words::kBlankDir)},
        {{"install", "--sketchup", "2024", "--dir", "/nowhere/a", " \t"},
         std::string(words::kBlankDir)},
        {{"install", "--dir", " "}, std::string(words::kBlankDir)},
        {{"uninstall", "--dir= "}, std::string(words::kBlankDir)},
        {{"uninstall", "--dir", "\n", "--all"}, std::string(words::kBlankDir)},
        {{"install", "--all", "--package"}, words::missing_value("--package")},
        // A folder that is not there is a typo, not a place to make a new tree; only a Plugins
        // folder may be new, and only inside a folder that exists.
        {{"install", "--dir", "/nowhere/a"}, words::dir_missing("/nowhere/a")},
        {{"install", "--dir", "/nowhere/Plugins"}, words::dir_missing("/nowhere/Plugins")},
        {{"uninstall", "--dir", "/nowhere/x/Plugins/"}, words::dir_missing("/nowhere/x/Plugins/")},
        {{"install", "--sketchup", "2022", "--dir", "/tmp/../nowhere/Plugins"},
         words::dir_missing("/tmp/../nowhere/Plugins")},
        {{"install", "--all", "--dir", "/", "/nowhere"}, words::dir_missing("/nowhere")},
        {{"install", "--sketchup", "2016"}, words::bad_year("2016")},
        {{"install", "--sketchup", "2033"}, words::bad_year("2033")},
        {{"install", "--sketchup=20x4"}, words::bad_year("20x4")},
        {{"install", "--sketchup", "+2024"}, words::bad_year("+2024")},
        {{"install", "--all", "--sketchup", "2024"}, std::string(words::kAllWithYears)},
        {{"install", "--all", "--sha256", digest}, std::string(words::kSha256WithoutPackage)},
        {{"install", "--all", "--package", "k.rbz", "--sha256", "abc"}, words::bad_sha256("abc")},
        {{"install", "--all", "--package", "k.rbz", "--sha256", digest + "a"},
         words::bad_sha256(digest + "a")},
        {{"install", "--all", "--package", "k.rbz", "--sha256", digest.substr(1) + "g"},
         words::bad_sha256(digest.substr(1) + "g")},
        {{"install", "--all", "--package", "a.rbz", "--package", "b.rbz"},
         words::repeated_option("--package")},
    };
    // One world serves the whole table. That works because no row may change anything, and the
    // checks after the loop would notice a change made by whichever row.
    CliWorld world;
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) {
            line += " " + arg;
        }
        SCOPED_TRACE("korva-install" + line);
        const Outcome r = world.run({.args = c.args});
        EXPECT_FALSE(r.status.signalled);
        EXPECT_EQ(r.status.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage(c.problem));
    }
    // Zero queries over all rows: the command line is judged before the network is used.
    EXPECT_EQ(world.service().request_count(Route::query), 0u);
    EXPECT_EQ(version_in(world.plugins(2024)), "3.1.0");
    EXPECT_FALSE(fs::exists(world.plugins(2023) / "Korva"));
}

// --all on a machine without SketchUp is used rightly and finds nothing to work on: a failure
// (status 1) that says so, without the hint to read the help.
TEST(Cli, AllWithNothingDetectedFailsWithoutTheUsageHint) {
    CliWorld world;
    // Takes away both detected versions at once, which leaves --all without a target.
    fs::remove_all(world.home() / "Library");
    for (const char* command : {"install", "uninstall"}) {
        Outcome r = world.run({.args = {command, "--all"}});
        EXPECT_EQ(r.status.code, 1) << command;
        EXPECT_EQ(r.err, std::string(words::kAllFoundNothing) + "\n") << command;
        EXPECT_EQ(r.out, "") << command;
        r = world.run({.args = {command, "--all", "--json"}});
        EXPECT_EQ(r.status.code, 1) << command;
        EXPECT_EQ(r.err, std::string(words::kAllFoundNothing) + "\n") << command;
        // The JSON carries the same sentence as standard error, without its line end, and keeps
        // "results" as an empty array. A script can so read the same members whether or not there
        // was anything to do.
        const nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_EQ(out["results"], nlohmann::json::array()) << r.out;
        EXPECT_EQ(out["error"], words::kAllFoundNothing) << r.out;
        EXPECT_EQ(out["error_kind"], "other") << r.out;
    }
    EXPECT_EQ(world.service().request_count(Route::query), 0u);
    // With a folder given, --all adds nothing and the folder is the target.
    fs::create_directories(world.scratch() / "x");
    // The folder x exists but is not called Plugins, so the target becomes x/SketchUp/Plugins.
    // That path need not exist for an uninstall: finding nothing there is reported on standard
    // output and counts as success.
    const Outcome r =
        world.run({.args = {"uninstall", "--all", "--dir", (world.scratch() / "x").string()}});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out,
              words::nothing_to_remove(text::display_path(world.scratch() / "x/SketchUp/Plugins")) +
                  "\n");
}

// ---- help ----

TEST(Cli, HelpExplainsEveryOptionWithAnExample) {
    CliWorld world;
    // A request for help wins wherever it stands: behind a complete install command, and even
    // behind an unknown command that would be a usage error without it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"help"},
                                                 {"install", "--all", "--help"},
                                                 {"frobnicate", "--help"}}) {
        const Outcome r = world.run({.args = args});
        EXPECT_TRUE(r.status.success()) << args[0];
        EXPECT_EQ(r.out, words::kCliHelp) << args[0];
        EXPECT_EQ(r.err, "");
    }
    const std::string help(words::kCliHelp);
    for (const char* option : {"--json", "--all", "--sketchup", "--dir", "--package", "--sha256",
                               "--quiet", "--version", "-h, --help"}) {
        // Each option has a paragraph of its own, and the paragraph shows a command using it.
        const std::size_t at = help.find(std::string("\n  ") + option);
        ASSERT_NE(at, std::string::npos) << option;
        // An option's paragraph starts at a line indented by two spaces and ends where the next
        // such line begins with a dash. For the last option find returns npos, and the very large
        // count that next - at then gives makes substr run to the end of the help.
        const std::size_t next = help.find("\n  -", at + 1);
        const std::string paragraph = help.substr(at, next - at);
        const std::size_t example = paragraph.find("例：korva-install");
        ASSERT_NE(example, std::string::npos) << option;
        // Turns "-h, --help" into "--help" and leaves the other names whole, since their last "--"
        // is at the start. The search below begins at the example, so the name in the paragraph's
        // heading does not count as a use of it.
        const std::string_view name =
            std::string_view(option).substr(std::string_view(option).rfind("--"));
        EXPECT_NE(paragraph.find(name, example), std::string::npos) << option;
    }
}

// --version wins over a complete install command as well. Hence the checks at the end: no query
// was made and the folder of 2023 is still without Korva. The expected number comes from the
// build's KORVA_VERSION, not from a literal.
TEST(Cli, VersionIsTheProgramsOwn) {
    CliWorld world;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"install", "--all", "--version"}}) {
        const Outcome r = world.run({.args = args});
        EXPECT_TRUE(r.status.success()) << args[0];
        EXPECT_EQ(r.out, words::version_line(KORVA_VERSION) + "\n") << args[0];
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(world.service().request_count(Route::query), 0u);
    EXPECT_EQ(version_in(world.plugins(2023)), std::nullopt);
}

// ---- list ----

TEST(Cli, ListsTheDetectedVersionsAsTextAndJson) {
    CliWorld world;
    const Outcome text_run = world.run({.args = {"list"}});
    EXPECT_TRUE(text_run.status.success());
    EXPECT_EQ(text_run.err, "");
    // The newer year comes first, an order that other tests use when they index targets[0] for
    // 2024 and targets[1] for 2023. For 2023 the status adds that just the user's folder was
    // found, because the sandbox holds no SketchUp application.
    EXPECT_EQ(text_run.out, "SketchUp 2024\n  状态：已安装 Korva 3.1.0\n  插件目录：" +
                                world.shown(2024) +
                                "\n  主程序：未找到\n"
                                "SketchUp 2023\n  状态：未安装 Korva（未找到 SketchUp 主程序，"
                                "仅发现用户目录）\n  插件目录：" +
                                world.shown(2023) + "\n  主程序：未找到\nSketchUp 未在运行。\n");

    const Outcome json_run = world.run({.args = {"list", "--json"}});
    EXPECT_TRUE(json_run.status.success());
    EXPECT_EQ(json_run.err, "");
    // The whole answer is one line, so a script can read it with a single line read.
    EXPECT_EQ(std::count(json_run.out.begin(), json_run.out.end(), '\n'), 1) << json_run.out;
    const nlohmann::json expected = {{"sketchup_running", false},
                                     {"targets",
                                      {{{"year", 2024},
                                        {"plugins_dir", world.shown(2024)},
                                        {"app_path", nullptr},
                                        {"installed_version", "3.1.0"}},
                                       {{"year", 2023},
                                        {"plugins_dir", world.shown(2023)},
                                        {"app_path", nullptr},
                                        {"installed_version", nullptr}}}}};
    // Comparing parsed values ignores the order of members, since an object in nlohmann::json is a
    // map by key. The order in the text therefore needs the searches below.
    EXPECT_EQ(nlohmann::json::parse(json_run.out), expected) << json_run.out;
    // The members in the documented order, as a person reading the line expects them.
    EXPECT_LT(json_run.out.find("\"sketchup_running\""), json_run.out.find("\"targets\""));
    EXPECT_LT(json_run.out.find("\"year\""), json_run.out.find("\"plugins_dir\""));

    // With nothing detected, the JSON keeps both members and an empty list, while the text form
    // replaces the list by a message and a hint. Both runs still report the running state.
    fs::remove_all(world.home() / "Library");
    const Outcome empty = world.run({.args = {"list", "--json"}});
    EXPECT_EQ(nlohmann::json::parse(empty.out),
              nlohmann::json({{"sketchup_running", false}, {"targets", nlohmann::json::array()}}));
    const Outcome none = world.run({.args = {"list"}});
    EXPECT_EQ(none.out, std::string(words::kNoSketchUp) + "\n" +
                            std::string(words::kListNoSketchUpHint) + "\nSketchUp 未在运行。\n");
}

// ---- install, uninstall: the table of command lines and what they leave behind ----

TEST(Cli, CommandLinesAndTheFoldersAfterwards) {
    // The cases below capture this string and the helper lambdas, many of them by reference, so
    // these must be declared before the table and live as long as it does.
    const std::string sha = sample_sha256();
    // The arguments and the expected texts are functions, not strings, because they contain paths
    // of a world that is made anew for each case. prepare runs first, so the other functions may
    // rely on what it made.
    struct Case {
        std::string name;
        std::function<void(CliWorld&)> prepare;  // may be empty
        std::function<std::vector<std::string>(const CliWorld&)> args;
        bool sketchup_running;
        int status;
        std::function<std::string(const CliWorld&)> out;
        std::function<std::string(const CliWorld&)> err;
        State after;
        std::size_t queries;  // release queries the service saw
    };
    auto picked = [](const CliWorld& w) { return (w.scratch() / "picked").string(); };
    auto picked_shown = [](const CliWorld& w) {
        return text::display_path(w.scratch() / "picked/SketchUp/Plugins");
    };
    // The same line is expected whether the upgrade comes from the service, a local file, --all or
    // --dir. The count is of files written, so the removal of legacy.rb does not show in it.
    auto upgraded_2024 = [](const CliWorld& w) {
        return w.shown(2024) + "：由 3.1.0 升级到 3.2.0，写入 4 个文件\n";
    };
    auto fresh = [](const std::string& folder) {
        return folder + "：全新安装 3.2.0，写入 4 个文件\n";
    };
    auto nothing = [](const CliWorld&) { return std::string(); };
    // The file name has a space in it, so these cases also notice if a path is split somewhere
    // between the command line and the opening of the file.
    auto local = [](const CliWorld& w) { return (w.scratch() / "korva local.rbz").string(); };
    // The program gets a copy, never the sample itself. The loop compares the copy with the sample
    // after the run, which shows that a local package is neither changed nor deleted.
    auto copy_local = [local](CliWorld& w) { fs::copy_file(kSamplePackage, local(w)); };
    // --dir takes folders that exist, or a new Plugins folder inside one that does.
    auto make_picked = [](CliWorld& w) { fs::create_directories(w.scratch() / "picked"); };
    auto make_picked_sketchup = [](CliWorld& w) {
        fs::create_directories(w.scratch() / "picked/SketchUp");
    };

    const std::vector<Case> cases = {
        {"everything from the service, a stage per line",
         nullptr,
         [](const CliWorld&) {
             return std::vector<std::string>{"install", "--all"};
         },
         false,
         0,
         [&](const CliWorld& w) { return upgraded_2024(w) + fresh(w.shown(2023)); },
         [&](const CliWorld& w) {
             return plain_progress({w.shown(2024), w.shown(2023)}) + summary(2, 0, 0);
         },
         {"3.2.0", "3.2.0", std::nullopt},
         1},
        {"one year and a picked folder, quietly",
         make_picked,
         [&](const CliWorld& w) {
             return std::vector<std::string>{"install", "--quiet", "--sketchup",
                                             "2023",    "--dir",   picked(w)};
         },
         false,
         0,
         [&](const CliWorld& w) { return fresh(w.shown(2023)) + fresh(picked_shown(w)); },
         nothing,
         {"3.1.0", "3.2.0", "3.2.0"},
         1},
        {"the same folder picked twice and a support folder standing for its Plugins",
         make_picked_sketchup,
         [&](const CliWorld& w) {
             // Three arguments, two folders: the first names the picked Plugins folder in full,
             // the second leads to the same one by the added SketchUp/Plugins, and the third is
             // the support folder of 2023. The result line keeps the spelling that came first.
             return std::vector<std::string>{
                 "install", "--quiet", "--dir=" + picked(w) + "/SketchUp/Plugins/",
                 "--dir",   picked(w), w.support(2023).string()};
         },
         false,
         0,
         [&](const CliWorld& w) {
             return fresh(text::display_path(w.scratch() / "picked/SketchUp/Plugins/")) +
                    fresh(w.shown(2023));
         },
         nothing,
         {"3.1.0", "3.2.0", "3.2.0"},
         1},
        {"a folder given by hand over an earlier Korva reports the upgrade",
         nullptr,
         [&](const CliWorld& w) {
             return std::vector<std::string>{"install", "--quiet", "--dir",
                                             w.support(2024).string()};
         },
         false,
         0,
         upgraded_2024,
         nothing,
         {"3.2.0", std::nullopt, std::nullopt},
         1},
        {"a detected version also given by hand is installed once",
         nullptr,
         [&](const CliWorld& w) {
             // --all already supplies 2024 and 2023; the two folders given by hand turn out to be
             // the same ones. The results therefore stay in the order of detection, although the
             // command line names 2023 first.
             return std::vector<std::string>{"install",
                                             "--quiet",
                                             "--all",
                                             "--dir",
                                             w.plugins(2023).string(),
                                             w.support(2024).string()};
         },
         false,
         0,
         [&](const CliWorld& w) { return upgraded_2024(w) + fresh(w.shown(2023)); },
         nothing,
         {"3.2.0", "3.2.0", std::nullopt},
         1},
        {"one folder through a link and through \"..\" is installed once, first spelling kept",
         [](CliWorld& w) {
             fs::create_directory_symlink(w.support(2023), w.scratch() / "link");
             fs::create_directories(w.scratch() / "picked/SketchUp");
         },
         [&](const CliWorld& w) {
             // Five paths for two folders. The link leads to the support folder of 2023, which is
             // also given directly and once more with a ".." behind the link. "missing" does not
             // exist, so the system could not follow the ".." after it; that step has to be
             // resolved in the path's text. The expected lines use the first spelling of each
             // folder.
             return std::vector<std::string>{
                 "install",
                 "--quiet",
                 "--dir",
                 (w.scratch() / "link").string(),
                 picked(w),
                 w.plugins(2023).string(),
                 (w.scratch() / "missing/../picked/SketchUp/Plugins").string(),
                 (w.scratch() / "link/SketchUp/../SketchUp/Plugins/").string()};
         },
         false,
         0,
         [&](const CliWorld& w) {
             return fresh(text::display_path(w.scratch() / "link/SketchUp/Plugins")) +
                    fresh(picked_shown(w));
         },
         nothing,
         {"3.1.0", "3.2.0", "3.2.0"},
         1},
        {"the service declares another digest",
         [](CliWorld& w) {
             // The file served is the good sample and just the declared digest is wrong, so the
             // download succeeds and the check after it fails. Both digests appear in the message,
             // the declared one before the computed one, and no folder is touched.
             release_service::Package package;
             package.file = kSamplePackage;
             package.version = "3.2.0";
             package.sha256 = std::string(64, 'b');
             w.service().set_package(package);
         },
         [](const CliWorld&) {
             return std::vector<std::string>{"install", "--quiet", "--all"};
         },
         false,
         5,
         nothing,
         [&](const CliWorld&) { return words::digest_mismatch(std::string(64, 'b'), sha) + "\n"; },
         {},
         1},
        {"the service refuses the query",
         [](CliWorld& w) {
             release_service::Fault fault;
             // The query count of 1 in this case also shows that the program does not ask again
             // after such a refusal. The single target was not reached, hence the summary of (0,
             // 0, 1).
             fault.status = 429;
             w.service().set_fault(Route::query, fault);
         },
         [](const CliWorld&) {
             return std::vector<std::string>{"install", "--sketchup", "2023"};
         },
         false,
         4,
         nothing,
         [](const CliWorld&) {
             return "正在查询最新版本…\n" + std::string(words::kTooManyRequests) + "\n" +
                    summary(0, 0, 1);
         },
         {},
         1},
        {"a local package into two versions, checked, offline",
         copy_local,
         [&](const CliWorld& w) {
             // The digest is passed in upper case although it is computed in lower case: the
             // comparison must not depend on the spelling. The expected query count of 0 shows
             // that a local package needs no service at all.
             std::string upper = sha;
             std::ranges::transform(upper, upper.begin(), ::toupper);
             return std::vector<std::string>{"install",   "--sketchup", "2024",     "2023",
                                             "--package", local(w),     "--sha256", upper};
         },
         false,
         0,
         [&](const CliWorld& w) { return upgraded_2024(w) + fresh(w.shown(2023)); },
         [&](const CliWorld& w) {
             return std::string(words::kVerifying) + "\n" + words::installing_into(w.shown(2024)) +
                    "\n" + words::installing_into(w.shown(2023)) + "\n" + summary(2, 0, 0);
         },
         {"3.2.0", "3.2.0", std::nullopt},
         0},
        {"a local package whose digest differs",
         copy_local,
         [&](const CliWorld& w) {
             return std::vector<std::string>{"install",           "--quiet", "--all",
                                             "--package",         local(w),  "--sha256",
                                             std::string(64, 'c')};
         },
         false,
         5,
         nothing,
         [&](const CliWorld& w) {
             // Its own wording: no server, nothing downloaded, and the file stays.
             return words::local_digest_mismatch(local(w), std::string(64, 'c'), sha) + "\n";
         },
         {},
         0},
        {"a local package that is not there",
         nullptr,
         [&](const CliWorld& w) {
             return std::vector<std::string>{"install", "--quiet", "--all", "--package", local(w)};
         },
         false,
         1,
         nothing,
         [&](const CliWorld& w) {
             return words::package_unreadable(local(w), text::os_error(ENOENT)) + "\n";
         },
         {},
         0},
        {"a folder that fails does not stop the next one",
         [](CliWorld& w) {
             // A plain file stands where the Plugins folder should be, so making that folder fails
             // with EEXIST. It is first on the command line, which lets the case show that the
             // folder after it is still installed, while the run as a whole ends with status 1.
             write_file(w.scratch() / "blocked" / "Plugins", "a file");
             fs::create_directories(w.scratch() / "picked");
         },
         [&](const CliWorld& w) {
             return std::vector<std::string>{"install", "--quiet",
                                             "--dir",   (w.scratch() / "blocked/Plugins").string(),
                                             "--dir",   picked(w)};
         },
         false,
         1,
         [&](const CliWorld& w) { return fresh(picked_shown(w)); },
         [&](const CliWorld& w) {
             const std::string blocked = text::display_path(w.scratch() / "blocked/Plugins");
             return words::folder_install_failed(
                        blocked, words::plugins_dir_failed(blocked, text::os_error(EEXIST))) +
                    "\n";
         },
         {"3.1.0", std::nullopt, "3.2.0"},
         1},
        {"install refused while SketchUp runs",
         nullptr,
         [](const CliWorld&) {
             return std::vector<std::string>{"install", "--all"};
         },
         true,
         3,
         nothing,
         [](const CliWorld&) { return std::string(words::kRunningWarning) + "\n"; },
         {},
         0},
        {"a local install refused while SketchUp runs",
         [&](CliWorld& w) {
             // Package and folder are both made ready, so the running SketchUp is the one thing
             // left that can make the program refuse.
             copy_local(w);
             make_picked(w);
         },
         [&](const CliWorld& w) {
             return std::vector<std::string>{"install", "--dir", picked(w), "--package", local(w)};
         },
         true,
         3,
         nothing,
         [](const CliWorld&) { return std::string(words::kRunningWarning) + "\n"; },
         {},
         0},
        {"a local package that would fail its check, while SketchUp runs: only the refusal",
         [&](CliWorld& w) {
             copy_local(w);
             make_picked(w);
         },
         [&](const CliWorld& w) {
             // Three things are wrong here at once: 2022 is not detected, the digest does not
             // match and SketchUp is running. Just the last is reported, with status 3, so that
             // check has to come before the other two say anything.
             return std::vector<std::string>{"install", "--sketchup", "2022",
                                             "--dir",   picked(w),    "--package",
                                             local(w),  "--sha256",   std::string(64, 'c')};
         },
         true,
         3,
         nothing,
         [](const CliWorld&) { return std::string(words::kRunningWarning) + "\n"; },
         {},
         0},
        {"a local package with a year not detected: the year is said before the progress",
         copy_local,
         [&](const CliWorld& w) {
             return std::vector<std::string>{"install",   "--sketchup", "2022",     "2024",
                                             "--package", local(w),     "--sha256", sha};
         },
         false,
         1,
         upgraded_2024,
         [&](const CliWorld& w) {
             // The year that is missing makes the status 1, yet it is no folder: the summary
             // counts one done and none failed.
             return words::year_not_found(2022) + "\n" + std::string(words::kVerifying) + "\n" +
                    words::installing_into(w.shown(2024)) + "\n" + summary(1, 0, 0);
         },
         {"3.2.0", std::nullopt, std::nullopt},
         0},
        {"uninstall refused while SketchUp runs",
         nullptr,
         [](const CliWorld&) {
             return std::vector<std::string>{"uninstall", "--all"};
         },
         true,
         3,
         nothing,
         [](const CliWorld&) { return std::string(words::kRunningNothingRemoved) + "\n"; },
         {},
         0},
        {"uninstall from a version named twice, once through a link",
         [](CliWorld& w) {
             // The link itself is called Plugins, so the folder rule takes it as it is and adds
             // nothing. It leads to the folder that --sketchup 2024 already named, hence a single
             // removal, shown under the detected path.
             fs::create_directories(w.scratch() / "l");
             fs::create_directory_symlink(w.plugins(2024), w.scratch() / "l/Plugins");
         },
         [](const CliWorld& w) {
             return std::vector<std::string>{"uninstall", "--sketchup", "2024", "--dir",
                                             (w.scratch() / "l/Plugins").string()};
         },
         false,
         0,
         [](const CliWorld& w) { return words::removed(w.shown(2024), "Korva、Korva.rb") + "\n"; },
         [](const CliWorld&) { return summary(1, 0, 0); },
         {std::nullopt, std::nullopt, std::nullopt},
         0},
        {"a year not detected is reported and the detected one is installed",
         nullptr,
         [](const CliWorld&) {
             return std::vector<std::string>{"install", "--quiet", "--sketchup",
                                             "2022",    "2024",    "2019"};
         },
         false,
         1,
         upgraded_2024,
         [](const CliWorld&) {
             return words::year_not_found(2022) + "\n" + words::year_not_found(2019) + "\n";
         },
         {"3.2.0", std::nullopt, std::nullopt},
         1},
        {"only years not detected: nothing is asked or touched",
         nullptr,
         [](const CliWorld&) {
             // The year is given twice and reported once. With no target left there is nothing to
             // fetch, so the expected number of queries is 0 and no stage line or summary appears.
             return std::vector<std::string>{"install", "--sketchup", "2022", "2022"};
         },
         false,
         1,
         nothing,
         [](const CliWorld&) { return words::year_not_found(2022) + "\n"; },
         {},
         0},
        {"a year not detected while SketchUp runs: only the refusal",
         nullptr,
         [](const CliWorld&) {
             return std::vector<std::string>{"install", "--sketchup", "2022", "2023"};
         },
         true,
         3,
         nothing,
         [](const CliWorld&) { return std::string(words::kRunningWarning) + "\n"; },
         {},
         0},
        {"uninstall with a year not detected clears the detected one",
         nullptr,
         [](const CliWorld&) {
             return std::vector<std::string>{"uninstall", "--sketchup", "2024", "2021"};
         },
         false,
         1,
         [](const CliWorld& w) { return words::removed(w.shown(2024), "Korva、Korva.rb") + "\n"; },
         [](const CliWorld&) { return words::year_not_found(2021) + "\n" + summary(1, 0, 0); },
         {std::nullopt, std::nullopt, std::nullopt},
         0},
        {"a new Plugins folder inside a folder that exists",
         make_picked_sketchup,
         [&](const CliWorld& w) {
             return std::vector<std::string>{"install", "--quiet", "--dir",
                                             picked(w) + "/SketchUp/Plugins"};
         },
         false,
         0,
         [&](const CliWorld& w) { return fresh(picked_shown(w)); },
         nothing,
         {"3.1.0", std::nullopt, "3.2.0"},
         1},
        {"uninstall from every version",
         nullptr,
         [](const CliWorld&) {
             return std::vector<std::string>{"uninstall", "--all"};
         },
         false,
         0,
         [](const CliWorld& w) {
             // A folder without Korva has its own line but counts as done, so the summary after
             // these two lines is (2, 0, 0) and the status 0.
             return words::removed(w.shown(2024), "Korva、Korva.rb") + "\n" +
                    words::nothing_to_remove(w.shown(2023)) + "\n";
         },
         [](const CliWorld&) { return summary(2, 0, 0); },
         {std::nullopt, std::nullopt, std::nullopt},
         0},
    };

    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliWorld world;
        if (c.prepare) {
            c.prepare(world);
        }
        // Cases without SketchUp still run where no namespace is available. GTEST_SKIP leaves the
        // test function at once, so the skip is noted here and declared after the loop.
        if (c.sketchup_running && !private_pids()) {
            skipped = true;
            continue;
        }
        const Outcome r =
            world.run({.args = c.args(world), .sketchup_running = c.sketchup_running});
        EXPECT_FALSE(r.status.signalled);
        EXPECT_EQ(r.status.code, c.status);
        EXPECT_EQ(r.out, c.out(world));
        EXPECT_EQ(r.err, c.err(world));
        EXPECT_EQ(version_in(world.plugins(2024)), c.after.v2024);
        EXPECT_EQ(version_in(world.plugins(2023)), c.after.v2023);
        EXPECT_EQ(version_in(world.scratch() / "picked/SketchUp/Plugins"), c.after.picked);
        // Counts the queries that reached the service, which separates a refusal made beforehand
        // (0) from a failure after asking (1), even where both leave the same folders behind.
        EXPECT_EQ(world.service().request_count(Route::query), c.queries);
        // Whatever happened, nothing else in a Plugins folder is touched.
        EXPECT_EQ(read_file(world.plugins(2024) / "other_plugin.rb"), "# not ours\n");
        // An upgrade replaces the Korva folder as a whole. If the new files were merely written
        // over the old ones, this file from 3.1.0 would still be there.
        if (c.after.v2024 == "3.2.0") {
            EXPECT_FALSE(fs::exists(world.plugins(2024) / "Korva" / "legacy.rb"));
        }
        if (fs::exists(local(world))) {
            EXPECT_EQ(read_file(local(world)), read_file(kSamplePackage)) << "the local package";
        }
    }
    if (skipped) {
        GTEST_SKIP() << "the running cases need a private PID namespace, so that their SketchUp "
                        "process cannot disturb other tests";
    }
}

// After an install from the service the downloaded package is gone; a local one stays.
TEST(Cli, RemovesOnlyThePackageItDownloaded) {
    CliWorld world;
    ASSERT_EQ(world.run({.args = {"install", "--quiet", "--all"}}).status.code, 0);
    EXPECT_FALSE(fs::exists(world.scratch() / "tmp/korva-installer/korva-3.2.0.rbz"));
    // The installer's own folder in the temporary directory stays; it is the package inside that
    // goes. The check on the folder also shows that the line before looked in the right place and
    // did not pass because of a wrong path.
    EXPECT_TRUE(fs::is_directory(world.scratch() / "tmp/korva-installer"));
}

// Links in the Plugins folder are removed themselves; what they point at stays.
TEST(Cli, UninstallNeverFollowsLinks) {
    CliWorld world;
    const fs::path outside = world.scratch() / "outside";
    write_file(outside / "Korva" / "main.rb", "keep");
    write_file(outside / "Korva.rb", "keep");
    write_file(outside / "shared" / "data.rb", "keep");
    const fs::path plugins = world.plugins(2023);
    fs::create_directory_symlink(outside / "Korva", plugins / "Korva");
    fs::create_symlink(outside / "Korva.rb", plugins / "Korva.rb");
    // And a link inside the Korva folder of 2024.
    fs::create_directory_symlink(outside / "shared", world.plugins(2024) / "Korva" / "shared");

    const Outcome r = world.run(
        {.args = {"uninstall", "--sketchup", "2023", "--dir", world.plugins(2024).string()}});
    EXPECT_TRUE(r.status.success()) << r.err;
    EXPECT_EQ(r.out, words::removed(world.shown(2023), "Korva、Korva.rb") + "\n" +
                         words::removed(world.shown(2024), "Korva、Korva.rb") + "\n");
    // symlink_status looks at the link itself. A plain exists would follow it and answer false for
    // a link that was left behind with its target deleted, which is the very mixture this test has
    // to tell apart.
    EXPECT_FALSE(fs::exists(fs::symlink_status(plugins / "Korva")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(plugins / "Korva.rb")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(world.plugins(2024) / "Korva")));
    EXPECT_EQ(read_file(outside / "Korva" / "main.rb"), "keep");
    EXPECT_EQ(read_file(outside / "Korva.rb"), "keep");
    EXPECT_EQ(read_file(outside / "shared" / "data.rb"), "keep");
}

// The unreachable folder comes first, so the removal after it proves that the run goes on. Results
// are split by stream: the cleared folder on standard output, the failure and the summary (1, 1,
// 0) on standard error. The status is 1, a failure of the work, and not the 2 of a usage error.
TEST(Cli, UninstallReportsAFolderItCannotClearAndGoesOn) {
    CliWorld world;
    // A "Plugins" below a plain file cannot even be looked into: that folder reports its error
    // on standard error, and the folder after it is still cleared.
    write_file(world.scratch() / "blocked", "a file");
    const fs::path blocked = world.scratch() / "blocked" / "Plugins";
    const Outcome r = world.run(
        {.args = {"uninstall", "--dir", blocked.string(), "--dir", world.plugins(2024).string()}});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, words::removed(world.shown(2024), "Korva、Korva.rb") + "\n");
    EXPECT_EQ(r.err,
              words::remove_failed(text::display_path(blocked),
                                   text::display_path(blocked / "Korva"), text::os_error(ENOTDIR)) +
                  "\n" + summary(1, 1, 0));
    EXPECT_EQ(version_in(world.plugins(2024)), std::nullopt);
}

// The running state shows in the list, and list is never refused.
TEST(Cli, ListShowsSketchUpRunning) {
    if (!private_pids()) {
        GTEST_SKIP() << "no private PID namespace";
    }
    CliWorld world;
    const Outcome json_run = world.run({.args = {"list", "--json"}, .sketchup_running = true});
    EXPECT_TRUE(json_run.status.success());
    EXPECT_EQ(nlohmann::json::parse(json_run.out)["sketchup_running"], true);
    const Outcome text_run = world.run({.args = {"list"}, .sketchup_running = true});
    // The running state is the last line of the text listing, in the place where the other
    // listings say that SketchUp is not running.
    EXPECT_TRUE(text_run.out.ends_with(std::string(words::kRunningWarning) + "\n"));
}

// Markers made to forge a line, steer the terminal, cut the listing short or fill the memory:
// each version shows as one line of printable text, the same in the text and the JSON.
TEST(Cli, ListShowsHostileVersionsAsPrintableTextInBothForms) {
    // plant writes into the folder of 2023, which starts empty. The 2024 entry above it in the
    // listing stays fixed and would show if a planted text reached beyond its own line.
    struct Case {
        const char* name;
        std::function<void(const fs::path& plugins)> plant;
        std::optional<std::string> shown;  // the 2023 version as listed
    };
    const std::vector<Case> cases = {
        {"a newline and escapes in Korva.rb",
         [](const fs::path& p) {
             // The planted text contains the listing's own closing line after a newline, to pass
             // for it. The newline, the escape characters and the bell are dropped and the
             // printable rest is joined, so "2.0\nSketchUp" becomes "2.0SketchUp" and stays within
             // one line.
             write_file(p / "Korva.rb",
                        ":PLUGIN_VERSION, '2.0\nSketchUp 未在运行。\x1b]0;title\x07\x1b[1A'");
         },
         "2.0SketchUp 未在运行。]0;title[1A"},
        {"a NUL in the manifest",
         [](const fs::path& p) {
             // In a raw string the backslash reaches the file, so the JSON parser is what turns
             // the escape into a NUL character. A C string would end there and show 3.0; the
             // expected 3.0.1 shows that the character is dropped and the rest kept.
             write_file(p / "Korva/release_manifest.json", R"({"plugin_version": "3.0\u0000.1"})");
         },
         "3.0.1"},
        {"a version longer than a line",
         [](const fs::path& p) {
             // 500 digits are planted and 64 are shown: a version is cut to a fixed length, the
             // same in both forms.
             write_file(p / "Korva.rb", ":PLUGIN_VERSION, '" + std::string(500, '9') + "'");
         },
         std::string(64, '9')},
        {"a 1 TB sparse Korva.rb",
         [](const fs::path& p) {
             write_file(p / "Korva.rb", "# :PLUGIN_VERSION, '2.1.0'\n");
             // Extends the file to 2^40 bytes as a hole, which takes hardly any disk space on a
             // file system with sparse files. The version stands in the first line, so it can be
             // found from the start of the file; reading to the end would run into the time limit
             // below.
             fs::resize_file(p / "Korva.rb", std::uintmax_t{1} << 40);
         },
         "2.1.0"},
        {"a 100 MB manifest of brackets",
         [](const fs::path& p) {
             // 100 MiB of opening brackets would be nested just as deep for a parser that took
             // them all. The expected version is the one from Korva.rb, so a manifest that cannot
             // be used makes the detection fall back to that file.
             write_file(p / "Korva/release_manifest.json", std::string(100 << 20, '['));
             write_file(p / "Korva.rb", "# :PLUGIN_VERSION, '2.2.0'\n");
         },
         "2.2.0"},
        {"a pipe for a manifest",
         [](const fs::path& p) {
             fs::create_directories(p / "Korva");
             // Opening a pipe for reading waits until somebody opens it for writing, and here
             // nobody does. The program has to see that this is no ordinary file before it opens
             // it in the usual way. With no Korva.rb either, the folder counts as having no Korva.
             // A failed ASSERT leaves just this lambda, not the test.
             ASSERT_EQ(mkfifo((p / "Korva/release_manifest.json").c_str(), 0644), 0);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliWorld world;
        c.plant(world.plugins(2023));
        const auto started = std::chrono::steady_clock::now();
        const Outcome text_run = world.run({.args = {"list"}});
        const Outcome json_run = world.run({.args = {"list", "--json"}});
        // One limit for both listings together. It turns a program that reads a whole huge file or
        // waits on the pipe into a failure, even if the listing comes out right in the end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_TRUE(text_run.status.success()) << text_run.err;
        EXPECT_TRUE(json_run.status.success()) << json_run.err;
        const std::string status_2023 =
            c.shown ? "已安装 Korva " + *c.shown
                    : "未安装 Korva（未找到 SketchUp 主程序，仅发现用户目录）";
        EXPECT_EQ(text_run.out, "SketchUp 2024\n  状态：已安装 Korva 3.1.0\n  插件目录：" +
                                    world.shown(2024) +
                                    "\n  主程序：未找到\nSketchUp 2023\n  状态：" + status_2023 +
                                    "\n  插件目录：" + world.shown(2023) +
                                    "\n  主程序：未找到\nSketchUp 未在运行。\n");
        const auto json = nlohmann::json::parse(json_run.out);
        EXPECT_EQ(json["targets"][1]["installed_version"],
                  c.shown ? nlohmann::json(*c.shown) : nlohmann::json(nullptr));
        EXPECT_EQ(json["sketchup_running"], false);
    }
}

// A listing or report that could not be written is no success. The install itself goes through;
// only its report is lost, and the exit status says so.
TEST(Cli, ExitsOneWhenItsOutputCannotBeWritten) {
    // /dev/full fails each write with ENOSPC, and a descriptor closed by the shell gives EBADF.
    // The two redirections therefore lead to two different system messages.
    const std::string full = words::output_failed(text::os_error(ENOSPC)) + "\n";
    const std::string closed = words::output_failed(text::os_error(EBADF)) + "\n";
    // The result lines' own flush met the full disk first; the reason is not known afterwards.
    const std::string reason_lost = words::output_failed("") + "\n";
    struct Case {
        std::vector<std::string> args;
        const char* redirect;
        std::string err;
        std::optional<std::string> v2023;
    };
    const std::vector<Case> cases = {
        {{"list"}, ">/dev/full", full, std::nullopt},
        {{"list", "--json"}, ">/dev/full", full, std::nullopt},
        {{"--help"}, ">/dev/full", full, std::nullopt},
        {{"list", "--json"}, ">&-", closed, std::nullopt},
        {{"install", "--quiet", "--sketchup", "2023"}, ">/dev/full", reason_lost, "3.2.0"},
        // The folders' summary is said before the output's own failure, found as it ends.
        {{"install", "--sketchup", "2023"}, ">&-", summary(1, 0, 0) + closed, "3.2.0"},
        {{"uninstall", "--sketchup", "2024"}, ">&-", summary(1, 0, 0) + closed, std::nullopt},
    };
    // Standard error carries only failures, which keep their own status.
    CliWorld quiet_errors;
    for (const char* redirect : {"2>&-", "2>/dev/full"}) {
        SCOPED_TRACE(redirect);
        // The shell applies the redirection over the files that start has set up, and exec then
        // replaces the shell, so the status is the program's own. After -c and the script, the
        // program's path becomes $0 and its arguments "$@".
        const auto in_shell = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"-c", std::string("exec \"$0\" \"$@\" ") + redirect,
                                       kDevProgram.string()});
            return quiet_errors.run({.args = args, .program = "/bin/sh"});
        };
        const Outcome listed = in_shell({"list", "--json"});
        // The listing is complete on standard output, so a lost standard error does not matter
        // here. The three runs after it fail for reasons of their own and keep their statuses 2, 2
        // and 1.
        EXPECT_EQ(listed.status.code, 0);
        EXPECT_EQ(nlohmann::json::parse(listed.out)["targets"].size(), 2u);
        EXPECT_EQ(in_shell({"install", "--bogus"}).status.code, 2);
        EXPECT_EQ(in_shell({"install", "--dir", "/nowhere"}).status.code, 2);
        EXPECT_EQ(in_shell({"install", "--sketchup", "2022"}).status.code, 1);
        // Progress goes to standard error: losing it is no failure of the install.
        CliWorld world;
        std::vector<std::string> install = {"-c",
                                            std::string("exec \"$0\" \"$@\" ") + redirect,
                                            kDevProgram.string(),
                                            "install",
                                            "--sketchup",
                                            "2023"};
        const Outcome installed = world.run({.args = install, .program = "/bin/sh"});
        EXPECT_EQ(installed.status.code, 0);
        EXPECT_EQ(installed.out, world.shown(2023) + "：全新安装 3.2.0，写入 4 个文件\n");
        EXPECT_EQ(version_in(world.plugins(2023)), "3.2.0");
    }
    for (const auto& c : cases) {
        CliWorld world;
        SCOPED_TRACE(c.args.front() + " " + c.args.back() + " " + c.redirect);
        std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect,
                                         kDevProgram.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = world.run({.args = args, .program = "/bin/sh"});
        EXPECT_FALSE(r.status.signalled);
        EXPECT_EQ(r.status.code, 1);
        // The progress of an install that is not quiet comes before, on standard error.
        const bool progress = c.args.front() == "install" && c.args[1] != "--quiet";
        EXPECT_EQ(r.err, (progress ? plain_progress({world.shown(2023)}) : "") + c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(version_in(world.plugins(2023)), c.v2023);
    }
}

// On a terminal the progress is one line drawn again and again: bar, percentage, bytes, speed.
TEST(Cli, ProgressOnATerminalIsOneUpdatingLine) {
    CliWorld world;
    release_service::Fault slow;
    // The package arrives in pieces with pauses between them. Served at once, so small a file
    // could be complete before a drawing with bytes and speed had been made, and the check for one
    // would find nothing.
    slow.delivery = release_service::Trickle{{600, 600, 600}, 150ms};
    world.service().set_fault(Route::package, slow);

    int master = -1;
    int slave = -1;
    // A new pseudo-terminal has no size of its own. The 100 columns set here are the width the
    // program has to stay below, and the check on each drawing repeats that number.
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // The progress on standard error, the results on standard output: both on the terminal.
    auto program = world.start(
        {.args = {"install", "--all"}, .fds = {{slave, STDOUT_FILENO}, {slave, STDERR_FILENO}}});
    ::close(slave);
    ASSERT_TRUE(program->started());
    std::string shown;
    char buffer[4096];
    // The terminal has to be emptied while the program runs, since the program would block once
    // its buffer was full. The loop ends with a read error when the last descriptor on the other
    // side is closed, which is why the test closes its own copy right after the start. The limit
    // of a minute per wait keeps a hanging program from holding the test forever.
    for (;;) {
        pollfd fd = {master, POLLIN, 0};
        if (::poll(&fd, 1, 60'000) <= 0) {
            break;
        }
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO once the program and everything it started have closed the terminal
        }
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    const auto status = program->wait_for(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());

    // The terminal turns "\n" into "\r\n".
    const std::size_t end = shown.find("\r\n");
    ASSERT_NE(end, std::string::npos) << shown;
    // The updates use a bare "\r", so the first "\r\n" is the end of the progress line. What
    // follows it are the two result lines and then the summary, in that order, although they come
    // through different streams.
    const std::string progress = shown.substr(0, end);
    const std::string results = shown.substr(end + 2);
    EXPECT_EQ(results, world.shown(2024) + "：由 3.1.0 升级到 3.2.0，写入 4 个文件\r\n" +
                           world.shown(2023) + "：全新安装 3.2.0，写入 4 个文件\r\n" +
                           words::run_summary(2, 0, 0) + "\r\n");
    // Each drawing starts at the line's beginning and clears what a longer one left.
    std::vector<std::string> drawings;
    // Cuts the progress line at its carriage returns. The last drawing has no return after it:
    // next is npos then, substr takes the rest, and at = next ends the loop.
    for (std::size_t at = progress.find('\r'); at != std::string::npos;) {
        const std::size_t next = progress.find('\r', at + 1);
        drawings.push_back(
            progress.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    ASSERT_GE(drawings.size(), 4u) << progress;
    bool saw_bytes_and_speed = false;
    for (const auto& drawing : drawings) {
        EXPECT_TRUE(drawing.ends_with("\x1b[K")) << drawing;
        // The clearing sequence is three bytes long (escape, "[" and "K") and takes no room on the
        // screen, so it is cut off before measuring. The width must be below 100, not equal to it,
        // so the last column stays free and the terminal has no cause to wrap.
        EXPECT_LT(cli::display_width(drawing.substr(0, drawing.size() - 3)), 100u) << drawing;
        saw_bytes_and_speed =
            saw_bytes_and_speed || (drawing.starts_with("正在下载 Korva 3.2.0… [") &&
                                    drawing.find("% ") != std::string::npos &&
                                    drawing.find(" / 1.7 KB") != std::string::npos &&
                                    drawing.find("/s") != std::string::npos);
    }
    EXPECT_TRUE(saw_bytes_and_speed) << progress;
    EXPECT_EQ(drawings.back(), "安装完成 [####################] 100%\x1b[K");
}

namespace {

// What was written to a temporary file, which is closed then.
std::string read_back(std::FILE* out) {
    // Takes over the stream and closes it, so the caller must not draw on the view or close the
    // file afterwards. C requires a repositioning between writing and reading the same stream;
    // rewind does that and also brings buffered output into the file.
    std::rewind(out);
    std::string written;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
        written.append(buffer, n);
    }
    std::fclose(out);
    return written;
}

}  // namespace

// A line never wraps, so "\r" always returns to its start: long paths are cut to the width.
TEST(Cli, ProgressLineFitsTheTerminal) {
    const std::string folder =
        "/Users/老师/Library/Application Support/SketchUp 2024/SketchUp/"
        "Plugins/一个很长的目录名字用来测试";
    // The widths run from far too narrow for the text to more than it needs. The folder mixes
    // Latin and Chinese characters, so a cut that counted bytes or characters instead of screen
    // columns would come out too wide.
    for (const int columns : {20, 40, 61, 80, 200}) {
        SCOPED_TRACE(columns);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        cli::ProgressView view(out, cli::ProgressStyle::bar, columns);
        using Stage = Progress::Stage;
        for (const Progress& p :
             {Progress{.stage = Stage::querying},
              Progress{.stage = Stage::downloading, .version = "3.2.0", .bytes_total = 5'000'000},
              Progress{.stage = Stage::downloading,
              .version = "3.2.0",
              .bytes_done = 2'500'000,
              .bytes_total = 5'000'000},
              Progress{.stage = Stage::installing,
              .folder = folder,
              .folder_index = 1,
              .folder_count = 3}}) {
            // show hands over the new state and redraw puts it on the screen. The count of
            // drawings further down relies on show not drawing by itself in this test.
            view.show(p);
            view.redraw();
        }
        view.finish(true);
        const std::string written = read_back(out);
        ASSERT_TRUE(written.ends_with("\n"));
        std::size_t drawn = 0;
        for (std::size_t at = written.find('\r'); at != std::string::npos;
             at = written.find('\r', at + 1)) {
            const std::size_t end = written.find("\x1b[K", at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LT(cli::display_width(written.substr(at + 1, end - at - 1)),
                      static_cast<std::size_t>(columns));
            ++drawn;
        }
        // Four records drawn by redraw and the final one by finish make five.
        EXPECT_EQ(drawn, 5u);
        // From 80 columns on there must be room for the byte counts. They are in units of
        // 1,048,576 bytes: 2,500,000 gives 2.38, shown as 2.4, and 5,000,000 gives 4.77, shown as
        // 4.8.
        if (columns >= 80) {
            EXPECT_NE(written.find("2.4 MB / 4.8 MB"), std::string::npos) << written;
        }
    }
}

// A download that continues what an earlier run left starts with those bytes; the speed counts
// only what arrives now.
TEST(Cli, SpeedOfAContinuedDownloadCountsOnlyNewBytes) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    cli::ProgressView view(out, cli::ProgressStyle::bar, 200);
    const auto downloaded = [](std::optional<std::uint64_t> bytes) {
        return Progress{.stage = Progress::Stage::downloading,
                        .version = "3.2.0",
                        .bytes_done = bytes,
                        .bytes_total = 5'242'880};
    };
    // The first record has no byte count yet, as before an answer to the download. The next one
    // brings 4 MiB at once, and these must become the starting point of the speed and not a part
    // of it.
    view.show(downloaded(std::nullopt));
    view.show(downloaded(4'194'304));  // kept from before
    view.redraw();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    view.show(downloaded(4'456'448));  // 256 KB more
    view.redraw();
    const std::string written = read_back(out);
    // The last drawing ends in "{count} KB/s" or "{count} MB/s".
    const std::size_t per_second = written.rfind("/s");
    ASSERT_NE(per_second, std::string::npos) << written;
    // Two spaces stand before the speed in the drawing, so searching back from "/s" finds where it
    // starts. The cut-out text is for example "500 KB"; stod reads the number and stops at the
    // space, and the unit picks the factor.
    const std::size_t count_start = written.rfind("  ", per_second) + 2;
    const std::string speed = written.substr(count_start, per_second - count_start);
    const double value = std::stod(speed);
    const double bytes_per_second = value * (speed.ends_with("MB") ? 1'048'576.0 : 1024.0);
    // 256 KB in at least half a second; counting the kept 4 MB would make it over 8 MB/s.
    EXPECT_GT(bytes_per_second, 100'000.0) << speed;
    // The new bytes are 4,456,448 - 4,194,304 = 262,144. Over the half second slept that is
    // 524,288 per second, and a slower machine can only lower it, so 600,000 is a sound upper end.
    // The lower end of 100,000 leaves about 2.6 seconds before a busy machine makes the test fail.
    EXPECT_LT(bytes_per_second, 600'000.0) << speed;
}

namespace {

// The drawings a progress view leaves for the records, one after another, each without the "\r"
// before it and the clearing after it.
std::vector<std::string> drawings_of(int columns, const std::vector<Progress>& records,
                                     std::chrono::milliseconds between = {}) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    cli::ProgressView view(out, cli::ProgressStyle::bar, columns);
    for (const Progress& p : records) {
        // Waits between records but not before the first. Comparing addresses works because p
        // refers to the elements of the vector itself, and it tells two equal records apart.
        if (&p != &records.front()) {
            std::this_thread::sleep_for(between);
        }
        view.show(p);
        view.redraw();
    }
    const std::string written = read_back(out);
    std::vector<std::string> drawings;
    for (std::size_t at = written.find('\r'); at != std::string::npos;
         at = written.find('\r', at + 1)) {
        // Takes what lies between a carriage return and the clearing sequence after it. The -1
        // accounts for the return itself, which at points to.
        drawings.push_back(written.substr(at + 1, written.find("\x1b[K", at) - at - 1));
    }
    return drawings;
}

}  // namespace

// A speed below 1 KB/s is counted in bytes: 256 bytes in half a second is no "0 KB/s".
TEST(Cli, ASlowDownloadShowsItsSpeedInBytes) {
    // Draws a record with 0 bytes as the starting point and a second one 500 ms later, so the
    // speed shown last comes from the 256 bytes between them.
    const auto downloaded = [](std::uint64_t bytes) {
        return Progress{.stage = Progress::Stage::downloading,
                        .version = "3.2.0",
                        .bytes_done = bytes,
                        .bytes_total = 5'242'880};
    };
    const auto drawings = drawings_of(200, {downloaded(0), downloaded(256)}, 500ms);
    ASSERT_FALSE(drawings.empty());
    const std::string& last = drawings.back();
    ASSERT_TRUE(last.ends_with(" B/s")) << last;
    const std::size_t count_start = last.rfind("  ") + 2;
    const int bytes_per_second = std::stoi(last.substr(count_start));
    EXPECT_GT(bytes_per_second, 20) << last;
    // 256 bytes in at least half a second are at most 512 per second. The lower end of 20 would be
    // reached after 12.8 seconds, which allows for a very busy machine.
    EXPECT_LE(bytes_per_second, 512) << last;
}

// A folder too long for the line is cut in its middle: its start and its end, which names the
// SketchUp year, stay.
TEST(Cli, ALongFolderIsCutInItsMiddle) {
    const Progress installing{.stage = Progress::Stage::installing,
                              .folder =
                                  "/Users/lab01/Library/Application Support/SketchUp 2024/"
                                  "SketchUp/Plugins",
                              .folder_index = 1,
                              .folder_count = 3};
    // Each text is the exact drawing for its width. The "…" after Plugins is part of the message
    // and also stands in the uncut line at 200 columns; the earlier one marks the cut. As the line
    // gets narrower the folder loses more of its middle, and at 40 columns the bar is dropped and
    // the percentage stays.
    const struct {
        int columns;
        std::string drawn;
    } cases[] = {
        {200,
         "正在安装到 /Users/lab01/Library/Application Support/SketchUp 2024/SketchUp/Plugins… "
         "[##################--] 90%"},
        {100,
         "正在安装到 /Users/lab01/Library… Support/SketchUp 2024/SketchUp/Plugins… "
         "[##################--] 90%"},
        {80, "正在安装到 /Users/lab01/…chUp 2024/SketchUp/Plugins… [##################--] 90%"},
        // Too narrow for both: the folder goes before the bar.
        {40, "正在安装到 /Users/…ketchUp/Plugins… 90%"},
    };
    for (const auto& c : cases) {
        const auto drawings = drawings_of(c.columns, {installing});
        ASSERT_EQ(drawings.size(), 1u);
        EXPECT_EQ(drawings[0], c.drawn) << c.columns;
        EXPECT_LT(cli::display_width(drawings[0]), static_cast<std::size_t>(c.columns));
    }
}

// Calls the parser directly, with no process. A list option takes values up to the next option,
// accepts the form with "=" too, and adds to what an earlier use of it gave: --sketchup=2024
// followed by --sketchup 2017 yields 2024, 2017. The order is kept because the folders are worked
// on in it.
TEST(Cli, OptionValuesInBothSpellings) {
    struct Case {
        std::vector<std::string_view> args;
        std::vector<std::uint32_t> years;
        std::vector<fs::path> dirs;
    };
    const std::vector<Case> cases = {
        {{"install", "--sketchup", "2024", "2023"}, {2024, 2023}, {}},
        {{"install", "--sketchup=2024", "--sketchup", "2017", "--dir", "a", "b"},
         {2024, 2017},
         {"a", "b"}},
        {{"uninstall", "--dir=a", "--sketchup", "2032", "--dir", "b"}, {2032}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        const auto options = cli::parse_options(c.args);
        ASSERT_TRUE(options.has_value()) << options.error();
        EXPECT_EQ(options->years, c.years);
        EXPECT_EQ(options->dirs, c.dirs);
    }
    // Upper-case digits are taken, and compared as the digest module writes them.
    const std::string digest = "--sha256=" + std::string(32, 'F') + std::string(32, '0');
    // The arguments are views, so the digest is kept in a named string that outlives the call. A
    // string built inside this list would be gone before the parser read it.
    const std::vector<std::string_view> args = {"install", "--all", "--package", "k.rbz", digest};
    const auto options = cli::parse_options(args);
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->sha256, std::string(32, 'f') + std::string(32, '0'));
    EXPECT_EQ(options->package, fs::path("k.rbz"));
}

// The shipped program takes its endpoint from the build, never from the environment.
TEST(Cli, ShippedProgramIgnoresTheDevelopmentAddress) {
    CliWorld world;
    // start sets the local service's address for this program as for the others. Status 4 would
    // also follow from a failing service, so the real proof is the next check: the local service
    // was not asked.
    const Outcome r = world.run({.args = {"install", "--quiet", "--all"}, .program = kProgram});
    EXPECT_EQ(r.status.code, 4);
    EXPECT_EQ(world.service().request_count(Route::query), 0u);
    EXPECT_EQ(version_in(world.plugins(2023)), std::nullopt);
}

// The development program pins the development release key: a signed answer installs and its
// serial is remembered in the sandbox's state folder; an unsigned or replayed answer is refused
// before anything is downloaded, with a release failure's exit status.
TEST(Cli, DevelopmentProgramBelievesOnlySignedReleases) {
    CliWorld world;
    const auto key_id = testing_support::dev_signing_key().key_id();
    const fs::path state = world.home() / ".local/state/korva-installer/release-state";
    // Offers the same file and version again under another serial. The serial is thus the one
    // thing that can make the program accept the first answer and refuse a later one.
    const auto serve = [&](std::uint64_t serial) {
        release_service::Package package;
        package.file = kSamplePackage;
        package.version = "3.2.0";
        package.serial = serial;
        world.service().set_package(package);
    };
    const CliWorld::Run install = {.args = {"install", "--quiet", "--sketchup", "2023"}};

    serve(5);
    Outcome r = world.run(install);
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(version_in(world.plugins(2023)), "3.2.0");
    // The state file is one line with the key's id and the highest serial accepted. It is what the
    // answer with serial 4 is measured against further down.
    EXPECT_EQ(read_file(state), key_id + " 5\n");

    // An empty list of signature headers means that the answer goes out without any, which differs
    // from leaving the member unset. The remembered serial plays no part in this refusal.
    world.service().set_fault(Route::query, {.signature_headers = std::vector<std::string>()});
    r = world.run(install);
    EXPECT_EQ(r.status.code, 4);
    EXPECT_EQ(r.err, words::release_unsigned() + "\n");

    // The fault has to go first. Otherwise the answer with serial 4 would be refused for its
    // missing signature, and the test would say nothing about serials.
    world.service().clear_faults();
    serve(4);
    r = world.run(install);
    EXPECT_EQ(r.status.code, 4);
    EXPECT_EQ(r.err, words::release_older(4, 5) + "\n");
    // A refused answer must not lower the remembered serial: 5 stays after the answer with 4. The
    // single package request counted next is that of the first install, so both refusals came
    // before a download.
    EXPECT_EQ(read_file(state), key_id + " 5\n");
    EXPECT_EQ(world.service().request_count(Route::package), 1u);
}

// ldd lists the libraries loaded at program start, including those needed by other libraries. One
// that is opened later with dlopen does not appear, and that difference is what the checks for
// libcurl and libcrypto rest on.
TEST(Cli, LinksNoGuiLibrary) {
    for (const fs::path& program : {kProgram, kDevProgram}) {
        SCOPED_TRACE(program.string());
        std::string libraries;
        std::FILE* ldd = ::popen(("ldd '" + program.string() + "'").c_str(), "r");
        ASSERT_NE(ldd, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, ldd)) > 0;) {
            libraries.append(buffer, n);
        }
        EXPECT_EQ(::pclose(ldd), 0);
        // A library the program links, so that the list is known to be ldd's.
        EXPECT_NE(libraries.find("libzstd"), std::string::npos) << libraries;
        for (const char* gui : {"libglfw", "libGL", "libgtk", "libgdk", "libX11", "libfreetype",
                                "libimgui", "libwayland"}) {
            EXPECT_EQ(libraries.find(gui), std::string::npos) << gui;
        }
        // Nor libcurl and its libraries at the start: it is loaded when the network is first used;
        // nor libcrypto, loaded for the first digest or signature.
        EXPECT_EQ(libraries.find("libcurl"), std::string::npos) << libraries;
        EXPECT_EQ(libraries.find("libcrypto"), std::string::npos) << libraries;
    }
}

namespace {

// An upgrade big enough to be caught in the middle: the entry file and a few thousand files.
fs::path big_package(const fs::path& folder) {
    const fs::path package = folder / "big.rbz";
    // 3,000 files give the watcher time to stop the program between the first and the last of
    // them. Version 9.0.0 is above the installed 3.1.0, so the run is an upgrade and is not held
    // back as a downgrade.
    write_file(package, testing_support::many_files_package(3'000, "# :PLUGIN_VERSION, '9.0.0'\n"));
    return package;
}

}  // namespace

// Ctrl-C, SIGTERM or a closed terminal in the middle of an upgrade: the folder goes back to the
// old installation, byte for byte, before the program ends with the signal's usual status and one
// line that says what was kept.
TEST(Cli, AStopSignalDuringAnUpgradeRollsTheFolderBackFirst) {
    struct Case {
        const char* label;
        int signal_number;
        int status;
    };
    // The status is 128 plus the signal's number: 2 for SIGINT gives 130, 15 for SIGTERM gives
    // 143, 1 for SIGHUP gives 129. The program must exit with that code by itself after the
    // rollback, so the check below also asks that it was not ended by the signal.
    for (const Case& c : {Case{"Ctrl-C", SIGINT, 130}, Case{"SIGTERM", SIGTERM, 143},
                          Case{"a closed terminal", SIGHUP, 129}}) {
        SCOPED_TRACE(c.label);
        CliWorld world;
        const fs::path package = big_package(world.scratch());
        const auto before = testing_support::snapshot(world.plugins(2024));
        std::unique_ptr<ChildProcess> program;
        // The work folder appearing in Plugins is the sign that the upgrade has begun, and the
        // program is held still at that point. The stop signal is sent while it is held and
        // SIGCONT after it, so the signal is already waiting when the program goes on and the
        // upgrade cannot finish first.
        ASSERT_TRUE(testing_support::pause_when_created(
            world.plugins(2024), install::kWorkName, 60s,
            [&] {
                // Started without the namespace wrapper: pid() must be the program's own, because
                // that process is paused and signalled. With the wrapper it would be the pid of
                // unshare.
                program = world.start({.args = {"install", "--quiet", "--package", package.string(),
                                                "--dir", world.plugins(2024).string()},
                                       .own_pids = false});
                return program->pid();
            }))
            << "the upgrade was not caught in the middle";
        ::kill(program->pid(), c.signal_number);
        ::kill(program->pid(), SIGCONT);
        const auto status = program->wait_for(60s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_FALSE(status->signalled);
        EXPECT_EQ(status->code, c.status);
        // The snapshot covers the whole Plugins folder, so a leftover work folder fails the test
        // just as a changed Korva file does. The package lies outside it and does not disturb the
        // comparison.
        EXPECT_EQ(testing_support::snapshot(world.plugins(2024)), before);
        EXPECT_EQ(read_file(world.scratch() / "stderr"),
                  std::string(words::kCancelling) + "\n" + words::install_cancelled(0) + "\n");
    }
}

// A reader of the progress that goes away (a pipe into head) does not end the program in the
// middle of a folder: both folders are installed and both result lines reach the log.
TEST(Cli, AClosedProgressPipeStopsNeitherTheFoldersNorTheResults) {
    CliWorld world;
    const fs::path log = world.scratch() / "log";
    // The order of the redirections matters: standard error first goes to the pipe, then standard
    // output alone moves to the log. true ends without reading, so writing progress meets a closed
    // pipe. Since bash reports the status of the last command in the pipe, the program's own
    // status is written to a file beside the log, whose path is $0.
    const Outcome r = world.run(
        {.args = {"-c", "{ \"$@\" 2>&1 >\"$0\"; echo $? >\"$0.status\"; } | true", log.string(),
                  kDevProgram.string(), "install", "--package", kSamplePackage.string(), "--sha256",
                  world.service().package_sha256(), "--sketchup", "2024", "2023"},
         .program = "/bin/bash"});
    EXPECT_TRUE(r.status.success()) << r.err;
    EXPECT_EQ(read_file(fs::path(log.string() + ".status")), "0\n");
    const std::string results = read_file(log);
    EXPECT_NE(results.find(world.shown(2024) + "："), std::string::npos) << results;
    EXPECT_NE(results.find(world.shown(2023) + "："), std::string::npos) << results;
    EXPECT_EQ(version_in(world.plugins(2024)), "3.2.0");
    EXPECT_EQ(version_in(world.plugins(2023)), "3.2.0");
}

// An upgrade killed in the middle is undone by the next start, before it lists anything.
TEST(Cli, AKilledUpgradeIsUndoneBeforeTheNextListing) {
    CliWorld world;
    const fs::path package = big_package(world.scratch());
    const auto before = testing_support::snapshot(world.plugins(2024));
    std::unique_ptr<ChildProcess> program;
    ASSERT_TRUE(
        testing_support::pause_when_created(world.plugins(2024), install::kWorkName, 60s, [&] {
            // The wrapper is left out here too, since the kill has to hit the installer itself.
            // Killing unshare would end the installer indirectly and a little later.
            program = world.start({.args = {"install", "--package", package.string(), "--dir",
                                            world.plugins(2024).string()},
                                   .own_pids = false});
            return program->pid();
        }));
    // SIGKILL also ends a stopped process and cannot be handled, so no cleaning up takes place and
    // the half-done state remains on disk for the next start.
    const auto killed = program->stop(SIGKILL);
    EXPECT_TRUE(killed.signalled);
    // Makes sure that the kill really left something to undo. Without this check the test would
    // pass even if the upgrade had not touched the folder.
    ASSERT_NE(testing_support::snapshot(world.plugins(2024)), before);

    // Even a command that only reads must repair first: the listing has to show 3.1.0, and
    // afterwards the folder must equal the snapshot taken before the upgrade.
    const auto listing = world.run({.args = {"list", "--json"}});
    EXPECT_EQ(listing.status.code, 0) << listing.err;
    const auto json = nlohmann::json::parse(listing.out);
    bool seen = false;
    for (const auto& version : json.at("targets")) {
        if (version.at("year") == 2024) {
            EXPECT_EQ(version.at("installed_version"), "3.1.0");
            seen = true;
        }
    }
    EXPECT_TRUE(seen) << listing.out;
    EXPECT_EQ(testing_support::snapshot(world.plugins(2024)), before);
}

// The installer's own files are read back with a bound: a huge journal, even a sparse one, is a
// damaged one, never an exception at start.
TEST(Cli, AHugeJournalDoesNotStopTheStart) {
    // Covers both kinds of file the installer leaves for its next start, each in a folder of its
    // own name inside Plugins. The parent folder is made by hand, so the program finds it as if an
    // earlier run had left it.
    for (const std::string& journal : {std::string(install::kUpgradingName) + "/created-names",
                                       std::string(install::kWorkName) + "/commit"}) {
        SCOPED_TRACE(journal);
        CliWorld world;
        const fs::path at = world.plugins(2024) / journal;
        fs::create_directories(at.parent_path());
        { std::ofstream(at).put('x'); }
        // One real byte followed by a hole up to 64 GiB. Reading the file whole would exhaust the
        // memory, so its size has to be looked at first. The std::uintmax_t is needed because the
        // shift would overflow an int.
        fs::resize_file(at, std::uintmax_t{64} << 30);
        const auto listing = world.run({.args = {"list", "--json"}});
        EXPECT_EQ(listing.status.code, 0) << listing.err;
        EXPECT_EQ(listing.err, "");
        const auto json = nlohmann::json::parse(listing.out);
        EXPECT_EQ(json.at("targets").at(0).at("installed_version"), "3.1.0") << listing.out;
    }
}

// A journal of the current design that cannot be read back may belong to a commit that moved
// names already: an installation or an uninstall there stops with its path, and neither it nor
// its work folder is deleted.
TEST(Cli, ADamagedJournalStopsWorkInItsFolderAndIsKept) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } journals[] = {
        {"larger than 1 MiB",
         [](const fs::path& at) {
             { std::ofstream(at).put('x'); }
             // 1,048,577 bytes, one more than the 1 MiB in the case's name, so the case fails if
             // the limit is moved upwards or compared the other way round.
             fs::resize_file(at, (std::uintmax_t{1} << 20) + 1);
         }},
        {"a folder", [](const fs::path& at) { fs::create_directories(at); }},
        {"a link", [](const fs::path& at) { fs::create_symlink("/etc/hostname", at); }},
    };
    for (const auto& j : journals) {
        SCOPED_TRACE(j.name);
        CliWorld world;
        const fs::path work = world.plugins(2024) / install::kWorkName;
        // Gives the work folder some content, as a begun installation would. If the program
        // cleared or deleted it, the snapshot afterwards would differ.
        fs::create_directories(work / "new/Korva");
        j.make(work / "commit");
        const auto before = testing_support::snapshot(world.plugins(2024));
        const std::string message =
            words::journal_damaged(text::display_path(work / "commit"), text::display_path(work));
        // Both commands run in the same world one after the other. The second meets the same
        // damaged journal because the first was checked to have left the folder exactly as it was.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"install", "--quiet", "--package", kSamplePackage.string(),
                                       "--dir", world.plugins(2024).string()},
              std::vector<std::string>{"uninstall", "--dir", world.plugins(2024).string()}}) {
            SCOPED_TRACE(args.front());
            const Outcome r = world.run({.args = args});
            EXPECT_EQ(r.status.code, 1);
            // Looks for the message inside the output, since the two commands put their own words
            // around it. It names both the journal and the work folder, so a person can find what
            // to look at.
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
            EXPECT_EQ(testing_support::snapshot(world.plugins(2024)), before);
        }
    }
}

// ---- for administrators: --json results, exit classes, --log-file, --dry-run, accounts ----

namespace {

// Checks the one-line rule for each JSON answer on the way. Parsing without exceptions turns
// malformed output into a discarded value, so the text check before it has already been recorded
// when something is wrong with the output.
nlohmann::json parsed(const Outcome& r) {
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    return nlohmann::json::parse(r.out, nullptr, false);
}

// A Korva package of the given version.
void make_package(const fs::path& file, const std::string& version) {
    // Writes the smallest package these tests need. The version stands both in Korva.rb and in the
    // manifest, the two places the detection reads, and main.rb differs between versions so that
    // an upgrade has a changed file to write.
    std::vector<testing_support::ZipItem> items(3);
    items[0].name = "Korva.rb";
    items[0].data = "# :PLUGIN_VERSION, '" + version + "'\n";
    items[1].name = "Korva/release_manifest.json";
    items[1].data = R"({"plugin_version": ")" + version + R"("})";
    items[2].name = "Korva/main.rb";
    items[2].data = "# " + version + "\n";
    testing_support::make_zip(file, items);
}

}  // namespace

// A folder holding a newer Korva than the release is left as it is, and counts as done; with
// --allow-downgrade it gets the release like any other. The dry run says the same ahead.
TEST(Cli, ANewerVersionIsKeptUnlessADowngradeIsAllowed) {
    const struct {
        std::vector<std::string> extra;
        std::string line_2024;  // after "{folder}："
        std::optional<std::string> after;
        std::string action;
    } cases[] = {
        {{}, "已有更新的版本 3.3.0，未降级", "3.3.0", "none"},
        {{"--allow-downgrade"}, "由 3.3.0 降级到 3.2.0，写入 4 个文件", "3.2.0", "downgrade"},
        {{"--dry-run"}, "已有更新的版本 3.3.0，不会降级", "3.3.0", "none"},
        {{"--dry-run", "--allow-downgrade"}, "将由 3.3.0 降级到 3.2.0", "3.3.0", "downgrade"},
    };
    for (const auto& c : cases) {
        CliWorld world;
        SCOPED_TRACE(c.extra.empty() ? "plain" : c.extra.front() + " " + c.extra.back());
        // Raises just the manifest; Korva.rb in the same folder still says 3.1.0. The expected
        // 3.3.0 therefore also shows that the manifest is believed before Korva.rb.
        write_file(world.plugins(2024) / "Korva/release_manifest.json",
                   R"({"plugin_version": "3.3.0"})");
        std::vector<std::string> args = {"install", "--quiet", "--all"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = world.run({.args = args});
        EXPECT_EQ(r.status.code, 0) << r.err;
        // Compares the beginning only, because --all adds a line for 2023 after it.
        EXPECT_TRUE(r.out.starts_with(world.shown(2024) + "：" + c.line_2024 + "\n")) << r.out;
        EXPECT_EQ(version_in(world.plugins(2024)), c.after);

        args.push_back("--json");
        // The real downgrade has already put 3.2.0 into the folder, so a second run could not
        // report it again and is left out. The other three cases leave 3.3.0 in place and can be
        // repeated. The case with both options starts with --dry-run and is therefore among them.
        if (c.extra.empty() || c.extra.front() != "--allow-downgrade") {
            const Outcome json = world.run({.args = args});
            EXPECT_EQ(parsed(json)["results"][0]["action"], c.action);
        }
    }
}

// With --json standard output holds one object with an entry per folder, in the order worked on:
// the detected versions first, then the folder given by hand. The same world is then uninstalled
// twice, to see one removal and one run that finds nothing.
TEST(Cli, InstallAndUninstallAnswerInJson) {
    CliWorld world;
    fs::create_directories(world.scratch() / "blocked");
    write_file(world.scratch() / "blocked/Plugins", "a file");
    const std::string blocked = text::display_path(world.scratch() / "blocked/Plugins");
    Outcome r = world.run({.args = {"install", "--quiet", "--all", "--json", "--dir", blocked}});
    EXPECT_EQ(r.status.code, 1) << r.err;
    const nlohmann::json installed = parsed(r);
    ASSERT_EQ(installed["results"].size(), 3u) << r.out;
    const nlohmann::json first = installed["results"][0];
    EXPECT_EQ(first["plugins_dir"], world.shown(2024));
    EXPECT_TRUE(first["user"].is_string());
    EXPECT_EQ(first["sketchup"], 2024);
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(first["action"], "upgrade");
    EXPECT_EQ(first["from"], "3.1.0");
    EXPECT_EQ(first["to"], "3.2.0");
    EXPECT_EQ(first["files"], 4);
    EXPECT_EQ(first["message"], world.shown(2024) + "：由 3.1.0 升级到 3.2.0，写入 4 个文件");
    EXPECT_EQ(installed["results"][1]["action"], "fresh");
    EXPECT_EQ(installed["results"][1]["from"], nullptr);
    // A folder given by hand belongs to no detected version, so "sketchup" and "user" are null. A
    // failed folder still has its entry, with "ok" false and the action "none".
    const nlohmann::json failed = installed["results"][2];
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["sketchup"], nullptr);
    EXPECT_EQ(failed["user"], nullptr);
    EXPECT_EQ(failed["action"], "none");
    // The message as printed on standard error, where the failure still goes.
    EXPECT_TRUE(failed["message"].get<std::string>().starts_with(blocked + "：安装失败："));
    // Standard error is exactly the failure's message and a line end: --quiet has taken away the
    // stage lines and the summary, but not the failure.
    EXPECT_EQ(r.err, failed["message"].get<std::string>() + "\n");
    EXPECT_EQ(installed["error"], nullptr);
    EXPECT_EQ(installed["cancelled"], false);

    // A year that is not detected makes the status 1 but gets no entry in the results. It is
    // listed by number in "missing_sketchup", so a script can tell it from a folder that failed.
    r = world.run({.args = {"uninstall", "--sketchup", "2024", "2022", "--json"}});
    EXPECT_EQ(r.status.code, 1);  // 2022 is not here
    const nlohmann::json removed = parsed(r);
    ASSERT_EQ(removed["results"].size(), 1u) << r.out;
    EXPECT_EQ(removed["results"][0]["action"], "uninstall");
    EXPECT_EQ(removed["results"][0]["from"], "3.2.0");
    EXPECT_EQ(removed["results"][0]["message"],
              words::removed(world.shown(2024), "Korva、Korva.rb"));
    EXPECT_EQ(removed["missing_sketchup"], nlohmann::json::array({2022}));
    r = world.run({.args = {"uninstall", "--sketchup", "2024", "--json"}});
    EXPECT_EQ(parsed(r)["results"][0]["action"], "none");
}

// A whole run that fails says why in its status, and in JSON with the same shape.
TEST(Cli, ServiceAndPackageFailuresHaveTheirOwnStatus) {
    const std::string sha = sample_sha256();
    struct Case {
        std::string name;
        std::function<void(CliWorld&)> prepare;
        std::vector<std::string> extra;  // after "install --quiet --all --json"
        int status;
        std::string kind;
    };
    // The status groups what the kind tells apart: a refused query ("release") and a refused
    // download ("network") both end with 4, a wrong size or digest with 5, and a package file that
    // is missing with the general 1.
    const std::vector<Case> cases = {
        {"the query is refused",
         [](CliWorld& w) { w.service().set_fault(Route::query, {.status = 503}); },
         {},
         4,
         "release"},
        {"the download is refused",
         [](CliWorld& w) { w.service().set_fault(Route::package, {.status = 404}); },
         {},
         4,
         "network"},
        {"the download is not the declared size",
         [](CliWorld& w) { w.service().set_fault(Route::package, {.body = "short"}); },
         {},
         5,
         "package_check"},
        {"a local package against another digest",
         nullptr,
         {"--package", kSamplePackage.string(), "--sha256", std::string(64, 'd')},
         5,
         "package_check"},
        {"a local package that is not there",
         nullptr,
         {"--package", "/nonexistent/korva.rbz"},
         1,
         "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliWorld world;
        if (c.prepare) {
            c.prepare(world);
        }
        std::vector<std::string> args = {"install", "--quiet", "--all", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = world.run({.args = args});
        EXPECT_EQ(r.status.code, c.status) << r.err;
        const nlohmann::json out = parsed(r);
        // These failures come before the first folder, so there is no entry at all, not even a
        // failed one. The version checks at the end confirm that both folders are as the sandbox
        // made them.
        EXPECT_EQ(out["results"], nlohmann::json::array());
        EXPECT_EQ(out["error_kind"], c.kind);
        EXPECT_EQ(out["error"].get<std::string>() + "\n", r.err);
        EXPECT_EQ(version_in(world.plugins(2023)), std::nullopt);
        EXPECT_EQ(version_in(world.plugins(2024)), "3.1.0");
    }
}

namespace {

// A command under which the program finds libcurl's file empty (/dev/null mounted over it in a
// mount namespace of its own), so that loading the library fails. Nothing when the system offers
// no such namespace.
std::optional<std::vector<std::string>> without_libcurl() {
    // Loads the library to learn which file it comes from on this system: dladdr gives the path
    // for the address of one of its functions. If the symbol is not found, the address is null,
    // dladdr returns 0 and the function gives up. The library stays open, because the path in info
    // belongs to the loader.
    void* curl = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    Dl_info info{};
    if (curl == nullptr || ::dladdr(::dlsym(curl, "curl_easy_init"), &info) == 0) {
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> tries = {
        {"unshare", "--mount"},
        {"unshare", "--map-root-user", "--mount"},
    };
    for (auto& command : tries) {
        // The library's path becomes $0 of the small script and the command to run becomes "$@".
        // The mount is made in a namespace of its own, so other processes still see the real file.
        // first_that_runs tries the whole chain, mount included, so a system that permits the
        // namespace but not the mount is skipped.
        command.insert(command.end(), {"sh", "-c", "mount --bind /dev/null \"$0\" && exec \"$@\"",
                                       info.dli_fname});
    }
    return first_that_runs(tries);
}

}  // namespace

// A package file needs no network, so the program does without libcurl; the network fails as when
// libcurl cannot start.
TEST(Cli, WithoutLibcurlOnlyTheNetworkFails) {
    const auto prefix = without_libcurl();
    if (!prefix) {
        GTEST_SKIP() << "no mount namespace to hide libcurl in";
    }
    CliWorld world;
    // The query for the release is the first step that needs the network, so the failure is of the
    // kind "release" and not "network".
    Outcome r = world.run({.args = {"install", "--quiet", "--all", "--json"}, .as = *prefix});
    EXPECT_EQ(r.status.code, 4) << r.err;
    const nlohmann::json out = parsed(r);
    EXPECT_EQ(out["error_kind"], "release");
    EXPECT_EQ(out["error"].get<std::string>() + "\n", r.err);
    EXPECT_EQ(r.err,
              words::connect_failed(words::transport_failed(words::kTransportUnknown, 2)) + "\n");
    EXPECT_EQ(world.service().request_count(Route::query), 0u);

    // The parent exists and the Plugins folder does not, so this install also has to make the
    // folder. The 2024 folder is checked at the end because nothing on this command line names it.
    const fs::path picked = world.scratch() / "picked" / "Plugins";
    fs::create_directories(picked.parent_path());
    r = world.run({.args = {"install", "--quiet", "--package", kSamplePackage.string(), "--sha256",
                            world.service().package_sha256(), "--dir", picked.string()},
                   .as = *prefix});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(version_in(picked), "3.2.0");
    EXPECT_EQ(version_in(world.plugins(2024)), "3.1.0");
}

// A package that is no ZIP archive is refused once, before any folder: one message, the package
// check's status, and every folder as it was (a Plugins folder to be made is not made).
TEST(Cli, APackageThatIsNoZipIsRefusedOnceBeforeAnyFolder) {
    // The first half of a real package begins like a ZIP file, but the archive's directory stands
    // at the end of the file and is cut off. A check of the first bytes alone would let it
    // through.
    const std::string sample = read_file(kSamplePackage);
    const std::string not_zip = words::not_rbz("不是 ZIP 文件");
    const struct {
        std::string name;
        std::string bytes;
        bool with_sha256;
        std::vector<std::string> more;  // after the targets and the package
    } cases[] = {
        {"a text file", "not a package\n", false, {}},
        {"an empty file", "", false, {}},
        {"the first half of a package", sample.substr(0, sample.size() / 2), false, {}},
        {"a text file with its own digest", "not a package\n", true, {}},
        {"a dry run", "not a package\n", false, {"--dry-run"}},
        {"as JSON", "not a package\n", false, {"--json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliWorld world;
        const fs::path package = world.scratch() / "korva.rbz";
        write_file(package, c.bytes);
        // The two targets show a too early start in different ways: the first holds an older Korva
        // that must stay as it is, and the second has a parent but no Plugins folder, which must
        // not appear.
        const fs::path one = world.scratch() / "one/Plugins";
        write_file(one / "Korva.rb", "# :PLUGIN_VERSION, '3.1.0'\n");
        fs::create_directories(world.scratch() / "two");
        const fs::path two = world.scratch() / "two/Plugins";  // made by an installation
        const testing_support::FileTree before = testing_support::snapshot(world.scratch() / "one");
        std::vector<std::string> args = {"install",    "--dir",     one.string(),    "--dir",
                                         two.string(), "--package", package.string()};
        std::string said = not_zip + "\n";
        // The digest is the right one for the broken file, so that check passes and prints its
        // stage line. The refusal as no ZIP must still follow: a matching digest says nothing
        // about the format.
        if (c.with_sha256) {
            const auto digest = install::sha256_file(package);
            ASSERT_TRUE(digest);
            args.insert(args.end(), {"--sha256", *digest});
            said = std::string(words::kVerifying) + "\n" + said;
        }
        args.insert(args.end(), c.more.begin(), c.more.end());
        // A dry run has no summary line. In the other cases both folders count as not tried, and
        // as --quiet is not given the line is printed, with --json too.
        if (c.more != std::vector<std::string>{"--dry-run"}) {
            said += words::run_summary(0, 0, 2) + "\n";  // neither folder was come to
        }
        const Outcome r = world.run({.args = args});
        EXPECT_EQ(r.status.code, 5);
        EXPECT_EQ(r.err, said);
        if (c.more == std::vector<std::string>{"--json"}) {
            const nlohmann::json out = parsed(r);
            EXPECT_EQ(out["error"], not_zip);
            EXPECT_EQ(out["error_kind"], "package_check");
            EXPECT_EQ(out["results"], nlohmann::json::array());
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(testing_support::snapshot(world.scratch() / "one"), before);
        EXPECT_FALSE(fs::exists(two));
    }
}

TEST(Cli, LogFileHasADatedLinePerStageResultAndFailure) {
    CliWorld world;
    const fs::path log = world.scratch() / "korva.log";
    Outcome r = world.run({.args = {"install", "--all", "--log-file", log.string()}});
    ASSERT_EQ(r.status.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A second run appends: a failure and its status.
    world.service().set_fault(Route::query, {.status = 503});
    // The second run is quiet and uses the spelling with "=". Its stage line and summary still
    // have to be in the log: --quiet shortens the terminal's output and not the record.
    r = world.run(
        {.args = {"install", "--quiet", "--sketchup", "2023", "--log-file=" + log.string()}});
    EXPECT_EQ(r.status.code, 4);

    std::vector<std::string> texts;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        // "2026-12-18T08:01:02+00:00 text"
        ASSERT_GT(line.size(), 26u) << line;
        // The stamp is always 25 characters, followed by a space. Each position is compared with a
        // pattern in which 0 means some digit and the rest must match exactly. Position 19 is the
        // sign of the time zone, which is a minus west of Greenwich.
        const std::string stamp = line.substr(0, 25);
        for (std::size_t i = 0; i < stamp.size(); ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
            const char expected = std::string_view("0000-00-00T00:00:00+00:00")[i];
            EXPECT_TRUE(expected == '0' ? digit
                                        : stamp[i] == expected || (i == 19 && stamp[i] == '-'))
                << line;
        }
        EXPECT_EQ(line[25], ' ');
        texts.push_back(line.substr(26));
    }
    // The complete text of both runs in order, which also proves that the second run added to the
    // file instead of replacing it. The opening line repeats the command as typed, and the closing
    // line gives the exit status.
    const std::vector<std::string> expected = {
        "开始：korva-install install --all --log-file " + log.string(),
        "正在查询最新版本…",
        "当前版本 3.2.0",
        "正在下载 Korva 3.2.0…",
        "正在校验安装包完整性…",
        words::installing_into(world.shown(2024)),
        words::installing_into(world.shown(2023)),
        world.shown(2024) + "：由 3.1.0 升级到 3.2.0，写入 4 个文件",
        world.shown(2023) + "：全新安装 3.2.0，写入 4 个文件",
        words::run_summary(2, 0, 0),
        "结束，退出状态 0",
        "开始：korva-install install --quiet --sketchup 2023 --log-file=" + log.string(),
        "正在查询最新版本…",
        r.err.substr(0, r.err.size() - 1),
        words::run_summary(0, 0, 1),
        "结束，退出状态 4",
    };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "the failure is one line";
}

// One path is a folder and the other lies in a folder that does not exist, which the program is
// not to create. The log is opened before the work starts, so a record that cannot be kept stops
// the run with nothing asked and nothing installed.
TEST(Cli, ALogFileThatCannotBeOpenedIsAUsageErrorBeforeAnything) {
    CliWorld world;
    for (const fs::path& log : {world.scratch(), world.scratch() / "missing/korva.log"}) {
        const Outcome r = world.run({.args = {"install", "--all", "--log-file", log.string()}});
        EXPECT_EQ(r.status.code, 2);
        EXPECT_TRUE(r.err.starts_with("korva-install：无法打开日志文件 ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(world.service().request_count(Route::query), 0u);
    EXPECT_EQ(version_in(world.plugins(2023)), std::nullopt);
}

// A dry run asks the service and downloads nothing, writes nothing, and says per folder what
// would be done.
TEST(Cli, DryRunChangesNothingAndDownloadsNothing) {
    CliWorld world;
    // The home's Library: the release query may note the release's serial in the state folder.
    const auto before = testing_support::snapshot(world.home() / "Library");
    Outcome r = world.run({.args = {"install", "--all", "--dry-run"}});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out, world.shown(2024) + "：将由 3.1.0 升级到 3.2.0\n" + world.shown(2023) +
                         "：将全新安装 3.2.0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(world.service().request_count(Route::query), 1u);
    EXPECT_EQ(world.service().request_count(Route::package), 0u);

    // The first run was dry, so 3.1.0 is still there to be planned for removal; 2023 has nothing
    // and gets "none". The member "dry_run" is what tells a script that these results are plans.
    r = world.run({.args = {"uninstall", "--all", "--dry-run", "--json"}});
    EXPECT_EQ(r.status.code, 0) << r.err;
    const nlohmann::json planned = parsed(r);
    EXPECT_EQ(planned["dry_run"], true);
    EXPECT_EQ(planned["results"][0]["message"], world.shown(2024) + "：将移除 Korva 3.1.0");
    EXPECT_EQ(planned["results"][0]["action"], "uninstall");
    EXPECT_EQ(planned["results"][1]["action"], "none");

    // A local package is opened and its digest checked, and nothing more.
    r = world.run({.args = {"install", "--dry-run", "--sketchup", "2023", "--package",
                            kSamplePackage.string(), "--sha256", std::string(64, 'e')}});
    EXPECT_EQ(r.status.code, 5);
    EXPECT_EQ(testing_support::snapshot(world.home() / "Library"), before);
    // Even the folder for downloads was not made in the three runs, one of which had the service's
    // answer in hand.
    EXPECT_FALSE(fs::exists(world.scratch() / "tmp/korva-installer"));
}

TEST(Cli, DryRunFailsForAFolderItsOwnerCannotWrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the folder's owner is another uid, checked with its rights";
    }
    CliWorld world;
    const fs::path locked = world.scratch() / "locked/Plugins";
    fs::create_directories(locked);
    // The folder goes to a uid other than the test's, and the mode below takes the write
    // permission from that owner too. Root itself could write there regardless, so the program
    // must judge by the owner's rights and not by its own.
    ASSERT_EQ(::chown(locked.c_str(), 54321, 54321), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const Outcome r = world.run(
        {.args = {"install", "--dry-run", "--sketchup", "2023", "--dir", locked.string()}});
    EXPECT_EQ(r.status.code, 1);
    // The plan for the folder that can be written is still given on standard output; the other
    // folder's problem goes to standard error and makes the status 1.
    EXPECT_EQ(r.out, world.shown(2023) + "：将全新安装 3.2.0\n");
    EXPECT_EQ(r.err, words::plan_not_writable(text::display_path(locked)) + "\n");
    EXPECT_EQ(world.service().request_count(Route::package), 0u);
}

// A folder that cannot be written: the failure's frame as before, the system's words after their
// Chinese meaning and the next step on the same line, after a space.
TEST(Cli, AFolderThatCannotBeWrittenSaysWhyAndWhatToDo) {
    CliWorld world;
    std::vector<std::string> as;
    if (::geteuid() == 0) {
        // Root writes anywhere: the program runs as nobody, who must reach the package.
        as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // Opens the sandbox's top folder for reading and passing through, since the program no
        // longer runs as the user who made it. Write permission is not given.
        fs::permissions(world.scratch(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    }
    const fs::path locked = world.scratch() / "locked/Plugins";
    fs::create_directories(locked);
    // Takes away the write permission for everyone. An ordinary user running the tests owns the
    // folder and is stopped by its mode; under root the program runs as another user and is
    // stopped as well.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const Outcome r = world.run({.args = {"install", "--quiet", "--dir", locked.string(),
                                          "--package", kSamplePackage.string()},
                                 .as = as});
    EXPECT_EQ(r.status.code, 1);
    const std::string shown = text::display_path(locked);
    EXPECT_EQ(r.err, shown + "：安装失败：无法写入 " + shown + "/Korva.rb：没有权限（" +
                         std::strerror(EACCES) + ", os error " + std::to_string(EACCES) +
                         "） 请检查该文件夹的读写权限后重试。\n");
    // The failed installation must not leave its own work folder or a first file behind.
    EXPECT_TRUE(fs::is_empty(locked));
}

// Only root may work for other accounts; anyone may name themselves.
TEST(Cli, OtherAccountsNeedAdministratorRights) {
    CliWorld world;
    std::vector<std::string> as;
    std::string me;
    if (::geteuid() == 0) {
        as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        me = "nobody";
    } else {
        // USER may be unset in a bare environment; an empty name then takes its place, so that no
        // null pointer is made into a string.
        const char* user = ::getenv("USER");
        me = user != nullptr ? user : "";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The third row names the caller's own account and root's: one foreign account is enough to
    // refuse the whole command. The second shows that a dry run is no exception. The last succeeds
    // because the one account named is the caller's.
    const std::vector<Case> cases = {
        {{"list", "--all-users"}, 2},
        {{"install", "--all-users", "--dry-run"}, 2},
        {{"uninstall", "--user", me, "--user", "root"}, 2},
        {{"list", "--user", me}, 0},
    };
    for (const Case& c : cases) {
        const Outcome r = world.run({.args = c.args, .as = as});
        EXPECT_EQ(r.status.code, c.status) << c.args[1] << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err, usage(words::kNeedsAdministrator));
        }
    }
    EXPECT_EQ(world.service().request_count(Route::query), 0u);
}

namespace {

// Runs an administration tool; true when it ends well within half a minute.
bool run_tool(const std::vector<std::string>& argv, const fs::path& stderr_file) {
    // The tool's standard error goes to a file so that the caller can quote it when the tool
    // fails. A tool that does not end in time gives an empty status and so counts as failed.
    ChildOptions options;
    options.argv = argv;
    options.env = testing_support::environment_with({});
    options.stderr_file = stderr_file;
    ChildProcess tool(options);
    const auto status = tool.wait_for(30s);
    return status && status->success();
}

// Two accounts made for a test with homes under a temporary folder, each with SketchUp 2024's
// Plugins folder of its own; removed again afterwards.
class SandboxAccounts {
  public:
    // Opens the temporary folder so that the new accounts can reach their homes below it. A
    // constructor cannot use the ASSERT macros, so a failure is recorded with ADD_FAILURE and the
    // test stops later, at its check of ready().
    SandboxAccounts() {
        fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_exec |
                                          fs::perms::others_exec | fs::perms::group_read |
                                          fs::perms::others_read);
        for (int i = 0; i < 2; ++i) {
            // The process id keeps the names of test programs running at the same time apart, and
            // the remainder keeps them short: process 123456 makes korva-lab3456-0 and
            // korva-lab3456-1.
            const std::string name =
                "korva-lab" + std::to_string(::getpid() % 10000) + "-" + std::to_string(i);
            const fs::path home = root_ / name;
            if (!run_tool({"useradd", "-m", "-d", home.string(), "-s", "/bin/sh", name},
                          root_ / "useradd.err")) {
                ADD_FAILURE() << "useradd " << name << ": " << read_file(root_ / "useradd.err");
                continue;
            }
            // The name is noted only after useradd has succeeded, so the destructor removes just
            // the accounts made here. It also has to come before the call of plugins(i), which
            // looks the name up.
            names_.push_back(name);
            const passwd* entry = ::getpwnam(name.c_str());
            ids_.push_back({entry->pw_uid, entry->pw_gid});
            const fs::path plugins = this->plugins(i);
            fs::create_directories(plugins);
            // The folders were made by root, so each one from Plugins up to the home is handed to
            // the account. The loop stops at the temporary folder, which stays with root.
            for (fs::path p = plugins; p != root_.path(); p = p.parent_path()) {
                EXPECT_EQ(::chown(p.c_str(), entry->pw_uid, entry->pw_gid), 0);
            }
        }
    }
    // Runs before the members are destroyed, so the homes still exist when userdel removes them
    // together with the accounts. Failures are ignored, as there is no test left to stop.
    ~SandboxAccounts() {
        for (const auto& name : names_) {
            (void)run_tool({"userdel", "-r", name}, "/dev/null");
        }
    }
    bool ready() const { return names_.size() == 2; }
    const std::string& name(int i) const { return names_[i]; }
    std::pair<uid_t, gid_t> ids(int i) const { return ids_[i]; }
    fs::path home(int i) const { return root_ / names_[i]; }
    fs::path plugins(int i) const {
        return home(i) / "Library/Application Support/SketchUp 2024/SketchUp/Plugins";
    }
    fs::path root() const { return root_.path(); }
    // Runs the program as the account, with its own home.
    CliWorld::Run as(int i, std::vector<std::string> args) const {
        // setpriv changes the user and group and takes the account's own supplementary groups, so
        // no right of root's remains through a group. The three variables replace those of the
        // sandbox, so detection, state and temporary files all use the account's home.
        return {.args = std::move(args),
                .env = {{"HOME", home(i).string()},
                        {"XDG_STATE_HOME", (home(i) / ".local/state").string()},
                        {"TMPDIR", (home(i) / "tmp").string()}},
                .as = {"setpriv", "--reuid=" + std::to_string(ids_[i].first),
                       "--regid=" + std::to_string(ids_[i].second), "--init-groups"}};
    }

    // Every name under the account's SketchUp folder that does not belong to it.
    std::vector<std::string> not_theirs(int i) const {
        // lstat judges a link by its own owner and not by that of its target. An entry that cannot
        // be read is counted as well, so an empty list means that each name was looked at and
        // belongs to the account. The strings carry uid and gid for the failure output.
        std::vector<std::string> wrong;
        const fs::path top = home(i) / "Library";
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != ids_[i].first ||
                st.st_gid != ids_[i].second) {
                wrong.push_back(entry.path().string() + " " + std::to_string(st.st_uid) + ":" +
                                std::to_string(st.st_gid));
            }
        }
        return wrong;
    }

  private:
    TempDir root_;
    std::vector<std::string> names_;
    std::vector<std::pair<uid_t, gid_t>> ids_;
};

}  // namespace

// As root for every account: what root makes in their folders is theirs, so each account then
// upgrades and uninstalls as itself.
TEST(Cli, RootInstallsForEveryAccountAsItsOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: makes two accounts with useradd and installs for them";
    }
    SandboxAccounts accounts;
    ASSERT_TRUE(accounts.ready());
    CliWorld world;
    const fs::path old_package = accounts.root() / "korva-3.1.0.rbz";
    make_package(old_package, "3.1.0");
    fs::permissions(old_package,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    Outcome r = world.run({.args = {"list", "--all-users", "--json"}});
    ASSERT_EQ(r.status.code, 0) << r.err;
    const nlohmann::json listed = parsed(r);
    for (int i = 0; i < 2; ++i) {
        // The machine's real accounts may be listed too, so the test looks for its own entries and
        // asks for exactly one match per account, by name and folder together.
        const auto mine = std::ranges::count_if(listed["targets"], [&](const nlohmann::json& t) {
            return t["user"] == accounts.name(i) &&
                   t["plugins_dir"] == text::display_path(accounts.plugins(i));
        });
        EXPECT_EQ(mine, 1) << listed.dump();
    }

    // --user for one: the other account's folder is untouched.
    r = world.run({.args = {"install", "--quiet", "--user", accounts.name(0), "--package",
                            old_package.string()}});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(version_in(accounts.plugins(0)), "3.1.0");
    EXPECT_EQ(version_in(accounts.plugins(1)), std::nullopt);

    // Installing the same version again keeps the account's unchanged files, as its owner would.
    const auto inode_of = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
        return st.st_ino;
    };
    // A file written anew and moved into place would have another inode number, even with the same
    // content. An equal number after the second install shows that the unchanged file was left
    // alone.
    const ino_t kept = inode_of(accounts.plugins(0) / "Korva.rb");
    r = world.run({.args = {"install", "--quiet", "--all-users", "--json", "--package",
                            old_package.string()}});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(inode_of(accounts.plugins(0) / "Korva.rb"), kept);
    const nlohmann::json installed = parsed(r);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(accounts.name(i));
        const auto it = std::ranges::find_if(installed["results"], [&](const nlohmann::json& o) {
            return o["user"] == accounts.name(i);
        });
        ASSERT_NE(it, installed["results"].end()) << installed.dump();
        // The first account already has 3.1.0 from the run with --user, so the same package is a
        // reinstall there and a fresh install for the second account.
        EXPECT_EQ((*it)["action"], i == 0 ? "reinstall" : "fresh");
        EXPECT_EQ(version_in(accounts.plugins(i)), "3.1.0");
        EXPECT_EQ(accounts.not_theirs(i), std::vector<std::string>());
    }

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(accounts.name(i));
        // The account can replace these files and folders only if they are its own. This upgrade
        // would fail if the run as root had left something of root's behind.
        r = world.run(accounts.as(
            i, {"install", "--quiet", "--sketchup", "2024", "--package", kSamplePackage.string()}));
        EXPECT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.out, text::display_path(accounts.plugins(i)) +
                             "：由 3.1.0 升级到 3.2.0，写入 4 个文件\n");
        EXPECT_EQ(accounts.not_theirs(i), std::vector<std::string>());
        r = world.run(accounts.as(i, {"uninstall", "--all"}));
        EXPECT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(
            r.out,
            words::removed(text::display_path(accounts.plugins(i)), "Korva、Korva.rb") + "\n");
        EXPECT_EQ(version_in(accounts.plugins(i)), std::nullopt);
    }
}

// The macOS package's postinstall, run as the package installer runs it (as root) with the Korva
// package it bundles: while SketchUp runs it installs nothing and still succeeds, with a line in
// the log; then every account gets Korva as files of its own, and the log says what was done.
TEST(Cli, PackagePostinstallInstallsForEveryAccountFromTheBundledPackage) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: makes two accounts with useradd and installs for them";
    }
    SandboxAccounts accounts;
    ASSERT_TRUE(accounts.ready());
    CliWorld world;
    // The script, the package and its digest file are laid side by side under the fixed names
    // korva.rbz and korva.rbz.sha256, in a folder the test can discard.
    const fs::path scripts = accounts.root() / "scripts";
    fs::create_directories(scripts);
    fs::copy_file(fs::path(KORVA_SOURCE_DIR) / "packaging/macos/pkg/scripts/postinstall",
                  scripts / "postinstall");
    fs::copy_file(kSamplePackage, scripts / "korva.rbz");
    write_file(scripts / "korva.rbz.sha256", sample_sha256() + "\n");
    const fs::path logs = accounts.root() / "logs";
    // Uses the shipped program, since the bundled package needs no release service. The log folder
    // is set to one in the test's own directory, so the system's logs are not written to.
    CliWorld::Run postinstall{
        .args = {(scripts / "postinstall").string()},
        .program = "/bin/sh",
        .env = {{"KORVA_INSTALL", kProgram.string()}, {"KORVA_LOG_DIR", logs.string()}}};

    // The refused run comes first on purpose. If it had installed something after all, the second
    // run would report a reinstall and not the fresh install that the log is searched for.
    postinstall.sketchup_running = true;
    Outcome r = world.run(postinstall);
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(read_file(logs / "install.log").find("SketchUp 正在运行，安装包未安装 Korva"),
              std::string::npos)
        << read_file(logs / "install.log");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(version_in(accounts.plugins(i)), std::nullopt);
    }

    postinstall.sketchup_running = false;
    r = world.run(postinstall);
    EXPECT_EQ(r.status.code, 0) << r.err;
    const std::string log = read_file(logs / "install.log");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(accounts.name(i));
        EXPECT_EQ(version_in(accounts.plugins(i)), "3.2.0");
        // Checked for each account after a run as root: the files must belong to the account, or
        // it could not upgrade or remove Korva by itself later.
        EXPECT_EQ(accounts.not_theirs(i), std::vector<std::string>());
        EXPECT_NE(
            log.find(text::display_path(accounts.plugins(i)) + "：全新安装 3.2.0，写入 4 个文件"),
            std::string::npos)
            << log;
    }
}
