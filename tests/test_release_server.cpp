// The korva-release-server program: started as a real process, queried and downloaded from with
// the program's client, stopped with a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "net/api.hpp"
#include "net/internal/signature.hpp"
#include "support/child_process.hpp"
#include "support/local_service.hpp"
#include "support/temp_dir.hpp"
#include "words/words.hpp"

// POSIX leaves the declaration of environ to the program. spawn passes it on, so the server runs
// with the test's own environment.
extern char** environ;

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The path is joined from adjacent string literals at compile time, so KORVA_BINARY_DIR has to be
// defined as a quoted string.
const std::string kProgram = KORVA_BINARY_DIR "/tools/release-server/korva-release-server";
const std::string kSignProgram = KORVA_BINARY_DIR "/tools/sign-release/korva-sign-release";

// A started program with its standard output on a pipe. Killed and reaped if a test ends early.
struct Child {
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The source is left with -1 in both fields, so its destructor does nothing. Otherwise the
    // moved-from object would kill the process and close the pipe that the new owner still uses.
    Child(Child&& other) noexcept
        : pid(std::exchange(other.pid, -1)), out(std::exchange(other.out, -1)) {}
    // The check for a positive pid matters: kill with -1 would signal every process the test may
    // signal. SIGKILL cannot be caught, so the waitpid after it returns. After wait_exit the pid
    // is -1 and just the pipe is closed.
    ~Child() {
        if (out >= 0) {
            ::close(out);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Waits for the program; its exit status, or -1 when it did not exit normally.
    int wait_exit() {
        int status = 0;
        // The pid is given up before the wait, so the destructor cannot signal a number the kernel
        // may have reused. Call this once per child: with pid at -1, waitpid waits for any child
        // of the test. There is no time limit here.
        const pid_t waited = ::waitpid(std::exchange(pid, -1), &status, 0);
        // A program ended by a signal has no exit status: one that SIGTERM kills outright gives
        // -1, while one that handles it and returns from main gives its own status, such as 0.
        return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    int out = -1;
};

// Starts kProgram with the arguments after its own path and keeps the read end of a pipe on its
// standard output. On failure it records a test failure and returns a Child with pid -1, which is
// why callers assert pid > 0 before going on.
Child spawn(const std::vector<std::string>& arguments) {
    int fds[2];
    // Both pipe ends close in the program when it is executed. The copy that dup2 makes on
    // descriptor 1 does not inherit the flag, so the program keeps just its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    Child child;
    const int error =
        posix_spawn(&child.pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
    // The test's copy of the write end is closed next, on success and on failure. While it stayed
    // open, reading the pipe would never reach end of file after the program exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns the error number instead of setting errno, so strerror gets the returned
    // value.
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << kProgram << ": " << std::strerror(error);
        ::close(fds[0]);
        return {};
    }
    child.out = fds[0];
    return child;
}

// The first line the child prints, waiting at most ten seconds.
std::string first_line(int fd) {
    std::string line;
    char c;
    // Reading one byte at a time takes nothing from the pipe beyond the line. The cap of 200
    // characters ends the loop for a program that prints without a newline.
    while (line.size() < 200) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        // A timeout, a failure, end of file and the newline all end the line, and what was read so
        // far is returned. A program that exits without printing therefore gives an empty string.
        // The time limit starts anew for each character.
        if (::poll(&p, 1, 10'000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') {
            break;
        }
        line += c;
    }
    return line;
}

TEST(ReleaseServerProgram, ServesThePackageUntilSignalled) {
    TempDir dir;
    const std::string bytes(300'000, 'k');
    write_file(dir / "korva-3.1.0.rbz", bytes);

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Port 0 lets the system choose a free port, so the test learns the address from the first
        // line printed and cannot collide with another server.
        Child child = spawn({"--port", "0", "--package", (dir / "korva-3.1.0.rbz").string(),
                             "--version", "3.1.0", "--notes", "修复若干问题"});
        ASSERT_GT(child.pid, 0);
        const std::string base_url = first_line(child.out);
        EXPECT_TRUE(base_url.starts_with("https://127.0.0.1:")) << base_url;

        net::Endpoint endpoint;
        endpoint.base_url = base_url;
        endpoint.trusted_roots = read_file(testing_support::dev_ca_dir() / "ca.pem");
        const auto release = net::fetch_release("ins-5e0c", endpoint);
        ASSERT_TRUE(release.has_value()) << release.error();
        EXPECT_EQ(release->version, "3.1.0");
        EXPECT_EQ(release->file_name, "korva-3.1.0.rbz");
        EXPECT_EQ(release->notes, "修复若干问题");
        EXPECT_EQ(release->size, bytes.size());
        EXPECT_EQ(release->download_url, base_url + "/packages/korva-3.1.0.rbz");

        // Without this the second round would start with the first round's copy in place, and the
        // comparison below could pass without a download.
        std::filesystem::remove(dir / "copy.rbz");
        const auto done =
            net::download(release->download_url, dir / "copy.rbz", release->size, {}, endpoint);
        ASSERT_TRUE(done.has_value()) << done.error();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300,000 bytes twice, as
        // EXPECT_EQ would.
        EXPECT_TRUE(read_file(dir / "copy.rbz") == bytes);

        ASSERT_EQ(::kill(child.pid, signal), 0);
        EXPECT_EQ(child.wait_exit(), 0);
    }
}

// Asked to, the program breaks the first download (a drop or silence after N bytes) and serves at
// a throttled rate; the installer's download continues the broken body with a Range request.
TEST(ReleaseServerProgram, BreaksTheFirstDownloadAndThrottlesWhenAsked) {
    TempDir dir;
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The i / 251 term breaks the period of 256 that i * 7 has in one byte: byte 0 is 0, but
        // byte 256 is 1793 mod 256 = 1. A continued body written at a wrong offset then shows in
        // the comparison.
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    write_file(dir / "korva.rbz", bytes);
    const struct {
        std::vector<std::string> options;
        // The shortest time that proves the switch worked. The silent server costs at least the
        // client's stall timeout of 1000 ms. At 500,000 bytes a second the 300,000 bytes take 600
        // ms, and 400 ms leaves a margin.
        std::chrono::milliseconds at_least;
    } cases[] = {
        {{"--drop-after", "100000"}, std::chrono::milliseconds(0)},
        {{"--stall-after", "100000"}, std::chrono::milliseconds(1000)},
        {{"--throttle", "500000"}, std::chrono::milliseconds(400)},
        {{"--throttle", "500000", "--drop-after", "1"}, std::chrono::milliseconds(400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options.back());
        std::vector<std::string> arguments = {"--port", "0", "--package",
                                              (dir / "korva.rbz").string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // A new server for each case, since the break applies to the first download a server
        // serves.
        Child child = spawn(arguments);
        ASSERT_GT(child.pid, 0);
        net::Endpoint endpoint;
        endpoint.base_url = first_line(child.out);
        endpoint.trusted_roots = read_file(testing_support::dev_ca_dir() / "ca.pem");
        // This value is the lower bound of the --stall-after case: change both together. The short
        // pause before a retry keeps the time well under the ten seconds allowed below.
        endpoint.stall_timeout = std::chrono::milliseconds(1000);
        endpoint.retry_pause = std::chrono::milliseconds(10);
        std::filesystem::remove(dir / "copy.rbz");
        const auto started = std::chrono::steady_clock::now();
        const auto done = net::download(endpoint.base_url + "/packages/korva.rbz", dir / "copy.rbz",
                                        bytes.size(), {}, endpoint);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_TRUE(read_file(dir / "copy.rbz") == bytes);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, std::chrono::seconds(10));
        ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
        EXPECT_EQ(child.wait_exit(), 0);
    }
}

TEST(ReleaseServerProgram, RefusesIncompleteArguments) {
    // No package, a switch without its value, a value that is no number or out of range, an
    // unknown switch, and switches that exclude each other, such as --drop-after with
    // --stall-after. All have to end with status 2 and nothing on standard output.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--port", "8443"},
        {"--package"},
        {"--package", "korva.rbz", "--port", "http"},
        {"--package", "korva.rbz", "--colour", "blue"},
        {"--package", "korva.rbz", "--throttle", "0"},
        {"--package", "korva.rbz", "--drop-after", "-5"},
        {"--package", "korva.rbz", "--stall-after", "many"},
        {"--package", "korva.rbz", "--drop-after", "1", "--stall-after", "1"},
        {"--package", "korva.rbz", "--unsigned", "--older"},
        {"--package", "korva.rbz", "--expired", "--product", "korva-pro"},
        {"--package", "korva.rbz", "--product"},
        {"--package", "korva.rbz", "--signing-key"},
    };
    for (const auto& arguments : cases) {
        Child child = spawn(arguments);
        ASSERT_GT(child.pid, 0);
        EXPECT_EQ(first_line(child.out), "");
        EXPECT_EQ(child.wait_exit(), 2);
    }
}

// The switches that make the release answer one the installer refuses, as the development
// program (which pins the development key) reads them, one service after the other against the
// same remembered serials.
TEST(ReleaseServerProgram, SwitchesAnswerWhatTheInstallerRefuses) {
    TempDir dir;
    write_file(dir / "korva.rbz", "PK package");
    const auto other_key = release_signing::SigningKey::generate();
    write_file(dir / "other.pem", other_key.private_pem());
    const auto dev_key = testing_support::dev_signing_key();
    const std::optional<std::string> release;  // the query gives the release
    // The order of the cases matters because they share one state file. Serial 1 is accepted while
    // nothing is remembered, serial 2 is accepted twice since an equal serial is not older, and
    // the refused answers leave 2 in place, so the last case is refused as 1 against 2.
    const struct {
        std::vector<std::string> options;
        std::optional<std::string> result;
    } cases[] = {
        {{"--older"}, release},  // serial 1, before any other was seen
        {{}, release},           // serial 2
        {{}, release},
        {{"--unsigned"}, words::release_unsigned()},
        {{"--expired"}, words::release_expired("2020-01-01T00:00:00Z")},
        {{"--product", "korva-pro"}, words::release_not_for_us("korva-pro", "macos")},
        {{"--signing-key", (dir / "other.pem").string()},
         words::release_key_unknown(other_key.key_id())},
        {{"--older"}, words::release_older(1, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "signed" : c.options.front());
        std::vector<std::string> arguments = {"--port", "0", "--package",
                                              (dir / "korva.rbz").string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Child child = spawn(arguments);
        ASSERT_GT(child.pid, 0);
        net::Endpoint endpoint;
        endpoint.base_url = first_line(child.out);
        endpoint.trusted_roots = read_file(testing_support::dev_ca_dir() / "ca.pem");
        // The development key is the one key accepted here, so an answer signed with other.pem is
        // refused by its key id.
        endpoint.release_trust = {.keys = {dev_key.public_key()}, .state_file = dir / "state"};
        const auto got = net::fetch_release("ins-5e0c", endpoint);
        // An accepted release is turned into an empty optional, so one comparison covers both
        // outcomes: empty for success, the exact message for a refusal.
        EXPECT_EQ(got.has_value() ? std::optional<std::string>() : got.error(), c.result);
        ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
        EXPECT_EQ(child.wait_exit(), 0);
    }
}

// korva-sign-release prints the header value the installer verifies, the same signature that
// OpenSSL's own command line makes of the same bytes (Ed25519 signatures are deterministic).
TEST(SignReleaseProgram, PrintsTheHeaderValueOfTheDocument) {
    using testing_support::ChildOptions;
    using testing_support::ChildProcess;
    TempDir dir;
    const std::string document =
        R"({"success": true, "data": {"version": "3.3.0", "notes": "修复若干问题"}})"
        "\n";
    write_file(dir / "document.json", document);
    const auto key_file = testing_support::dev_ca_dir() / "release-signing.pem";

    // Runs a program with the file as its standard input and returns its exit status with what it
    // wrote to standard output. Both output files have fixed names, so read the stderr file before
    // the next run.
    const auto run = [&](std::vector<std::string> argv, const std::filesystem::path& input) {
        const files::UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
        ChildOptions options;
        options.argv = std::move(argv);
        options.env = testing_support::environment_with({});
        options.stdout_file = dir / "stdout";
        options.stderr_file = dir / "stderr";
        options.fds = {{in.get(), 0}};
        ChildProcess child(options);
        const auto status = child.wait_for(std::chrono::seconds(30));
        EXPECT_TRUE(status.has_value());
        // A timeout has already failed the test in the line above; the substituted status just
        // lets the caller go on.
        return std::pair(status.value_or(testing_support::ExitStatus{true, 0}),
                         read_file(dir / "stdout"));
    };

    const auto [status, header] = run({kSignProgram, key_file.string()}, dir / "document.json");
    ASSERT_TRUE(status.success()) << read_file(dir / "stderr");
    ASSERT_TRUE(header.ends_with("\n")) << header;
    // Drops the newline that the tool prints. The assertion before it also guarantees a non-empty
    // string, without which size() - 1 would wrap around.
    const std::string value = header.substr(0, header.size() - 1);
    const auto dev_key = testing_support::dev_signing_key();
    // check answers with the id of the key that verified the value, so this shows both that the
    // signature fits the document, its final newline included, and which key made it.
    EXPECT_EQ(net::signature::check({value}, document, {dev_key.public_key()}), dev_key.key_id());

    // The service side in shell, as the README shows it.
    const std::string shell =
        "set -e; key=$1; doc=$2; "
        "keyid=$(openssl pkey -in \"$key\" -pubout -outform DER | tail -c 32 | sha256sum | "
        "cut -c1-16); "
        "sig=$(openssl pkeyutl -sign -rawin -inkey \"$key\" -in \"$doc\" | base64 -w0); "
        "echo \"keyid=$keyid, sig=$sig\"";
    // With sh -c the first argument after the script becomes $0, so the extra "sh" puts the key in
    // $1 and the document in $2. The script takes the last 32 bytes of the DER public key, which
    // are the raw Ed25519 key, and uses the first 16 hex digits of their SHA-256 as key id.
    const auto [shell_status, shell_header] =
        run({"/bin/sh", "-c", shell, "sh", key_file.string(), (dir / "document.json").string()},
            "/dev/null");
    ASSERT_TRUE(shell_status.success()) << read_file(dir / "stderr");
    EXPECT_EQ(shell_header, header);

    // Refusals: no key named, a key that cannot be read, a key that is not Ed25519.
    const struct {
        std::vector<std::string> argv;
        // Status 2 goes with the usage text, status 1 with a key that cannot be used. The expected
        // start of the stderr text below is chosen from this code.
        int code;
    } refusals[] = {
        {{kSignProgram}, 2},
        {{kSignProgram, (dir / "missing.pem").string()}, 1},
        {{kSignProgram, (testing_support::dev_ca_dir() / "server.key").string()}, 1},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.argv.back());
        const auto [refused, out] = run(r.argv, dir / "document.json");
        EXPECT_EQ(refused.code, r.code);
        EXPECT_FALSE(refused.signalled);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(read_file(dir / "stderr")
                        .starts_with(r.code == 2 ? "usage: " : "korva-sign-release: "));
    }
}

}  // namespace
