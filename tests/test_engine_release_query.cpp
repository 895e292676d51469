// The release query in the window's query program (korva-release-query-dev of this build) against
// the local release service: the same answers as the query in this process, the answer's strict
// reading, a stop that ends the program, and the query here when the program cannot be started.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/release_answer.hpp"
#include "engine/run.hpp"
#include "support/child_process.hpp"
#include "support/local_service.hpp"
#include "support/temp_dir.hpp"
#include "words/words.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::Environment;
using release_service::Fault;
using release_service::Route;
using testing_support::TempDir;
using testing_support::write_file;

const fs::path kQueryProgram = KORVA_RELEASE_QUERY_DEV;

// A loopback port that nobody listens on: bound, then closed.
int closed_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    ::close(probe);
    return ntohs(address.sin_port);
}

// A variable set for the life of the object, then put back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

// What the window's channel got from one query: the release or the message.
using Answer = std::expected<Release, std::string>;

std::optional<Answer> answer_of(const engine::Msg& msg) {
    if (const auto* loaded = std::get_if<engine::ReleaseLoaded>(&msg)) {
        return loaded->release;
    }
    if (const auto* failed = std::get_if<engine::ReleaseFailed>(&msg)) {
        return std::unexpected(failed->message);
    }
    return std::nullopt;
}

bool same_release(const Release& a, const Release& b) {
    return a.version == b.version && a.file_name == b.file_name && a.size == b.size &&
           a.sha256 == b.sha256 && a.download_url == b.download_url && a.notes == b.notes;
}

std::string shown(const std::optional<Answer>& answer) {
    if (!answer) {
        return "(no answer)";
    }
    return *answer ? "release " + (*answer)->version : "failure " + answer->error();
}

// The local service, and the query program pointed at it the way tests point the development
// programs: its address and a state folder of the test's own in the environment it inherits.
class ReleaseQuery : public ::testing::Test {
  protected:
    // The query in this process, with what the development program is built with: the service's
    // CA and the development release key, and the program's state file.
    Environment in_process() const {
        Environment env;
        env.endpoint = testing_support::local_endpoint(*server);
        env.endpoint.release_trust.keys = {testing_support::dev_signing_key().public_key()};
        env.endpoint.release_trust.state_file = dir / "state/korva-installer/release-state";
        return env;
    }

    // The query in the program's process. This process's own endpoint leads nowhere, so that only
    // the program can bring an answer from the service.
    Environment in_program(fs::path program = kQueryProgram) const {
        Environment env;
        env.endpoint.base_url = "https://127.0.0.1:" + std::to_string(nowhere);
        env.release_query_program = std::move(program);
        return env;
    }

    // The one message the query sends, once it has ended.
    static std::optional<Answer> ask(const Environment& env, std::stop_token stop = {}) {
        auto [tx, rx] = engine::make_channel<engine::Msg>();
        engine::start_release_query(env, "ins-5a1e", std::move(tx), std::move(stop)).wait();
        auto msg = rx.try_recv();
        if (!msg || rx.try_recv().has_value()) {
            return std::nullopt;  // none, or more than one
        }
        return answer_of(*msg);
    }

    // A stand-in for the program: a shell script.
    fs::path script(const std::string& name, const std::string& body) const {
        const fs::path file = dir / name;
        write_file(file, "#!/bin/sh\n" + body + "\n");
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    TempDir dir;
    std::unique_ptr<release_service::Server> server = testing_support::start_local_service();
    const int nowhere = closed_port();
    ScopedVariable base_url{"KORVA_RELEASE_BASE_URL", server->base_url()};
    ScopedVariable state_home{"XDG_STATE_HOME", (dir / "state").string()};
};

}  // namespace

// Whatever the service answers, the window gets the same release or the same words from the
// program as from the query in its own process.
TEST_F(ReleaseQuery, TheProgramAnswersAsTheQueryInThisProcess) {
    ASSERT_GT(nowhere, 0);
    const std::string tail = "\n请检查网络后重试。";
    const struct {
        const char* name;
        Fault fault;
        bool refused = false;  // the service's port is closed
        std::string message;   // "" for the release
    } cases[] = {
        {"the current release", {}, false, ""},
        {"no package", {.status = 503}, false, "服务器未返回安装包：HTTP 503"},
        {"unsigned",
         {.signature_headers = std::vector<std::string>{}},
         false,
         "发布信息没有签名，无法确认来源。" + tail},
        {"connection refused", {}, true, "连接服务器失败：服务器 127.0.0.1 拒绝了连接" + tail},
    };
    // Texts the answer must carry through unchanged: quotes, a backslash, line breaks, a control
    // character and Chinese.
    server->set_package(release_service::Package{.bytes = "PK\x03\x04 package",
                                                 .version = "3.2.0",
                                                 .notes = "修复 \"引号\" \\ 与\n换行\t\x01",
                                                 .serial = 2});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->set_fault(Route::query, c.fault);
        Environment here = in_process();
        std::optional<ScopedVariable> closed;
        if (c.refused) {
            here.endpoint.base_url = "https://127.0.0.1:" + std::to_string(nowhere);
            closed.emplace("KORVA_RELEASE_BASE_URL", here.endpoint.base_url);
        }
        const auto before = server->request_count(Route::query);
        const auto expected = ask(here);
        const auto got = ask(in_program());
        ASSERT_TRUE(expected.has_value());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(server->request_count(Route::query), before + (c.refused ? 0 : 2));
        if (c.message.empty()) {
            ASSERT_TRUE(expected->has_value()) << shown(expected);
            ASSERT_TRUE(got->has_value()) << shown(got);
            EXPECT_EQ((*got)->sha256, server->package_sha256());
            EXPECT_EQ((*got)->notes, "修复 \"引号\" \\ 与\n换行\t\x01");
            EXPECT_TRUE(same_release(**got, **expected)) << shown(got) << " / " << shown(expected);
        } else {
            ASSERT_FALSE(expected->has_value()) << shown(expected);
            ASSERT_FALSE(got->has_value()) << shown(got);
            EXPECT_EQ(expected->error(), c.message);
            EXPECT_EQ(got->error(), expected->error());
        }
    }
    EXPECT_EQ(server->last_request(Route::query)->install_id, "ins-5a1e");
}

// A program that dies, answers nothing readable or answers with more than any answer can hold
// gives a message the window shows; a well-formed failure passes through as it is.
TEST_F(ReleaseQuery, AProgramThatAnswersNothingReadableIsAFailureToShow) {
    const struct {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"killed", "kill -9 $$", words::unexpected_failure("killed: signal 9")},
        {"exits-3", "echo '{\"error\": \"x\"}'; exit 3",
         words::unexpected_failure("exits-3: exit status 3")},
        {"garbage", "echo 'not json'", words::unexpected_failure("garbage: answer not understood")},
        {"no-release", "echo '{\"release\": {\"version\": \"3.2.0\"}}'",
         words::unexpected_failure("no-release: answer not understood")},
        {"too-long",
         "head -c " + std::to_string(engine::kMostReleaseAnswerBytes + 1) + " /dev/zero",
         words::unexpected_failure("too-long: answer too long")},
        {"failure", "printf '%s\\n' '{\"error\": \"无法连接\\n请重试\"}'", "无法连接\n请重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ask(in_program(script(c.name, c.body)));
        ASSERT_TRUE(got.has_value());
        ASSERT_FALSE(got->has_value()) << shown(got);
        EXPECT_EQ(got->error(), c.message);
    }
    EXPECT_EQ(testing_support::children_of_this_process(), std::vector<pid_t>{});
}

// The answer is read strictly: exactly the document the program writes, or nothing.
TEST(ReleaseAnswer, ReadsBackWhatIsWrittenAndNothingElse) {
    const Release release{.version = "3.2.0",
                          .file_name = "korva.rbz",
                          .size = 18'446'744'073'709'551'615u,
                          .sha256 = std::string(64, 'a'),
                          .download_url = "https://127.0.0.1/packages/korva.rbz",
                          .notes = "“新” \"\\\n\x1f\x7f"};
    const auto read = engine::read_release_answer(engine::release_answer_text(release));
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE(same_release(**read, release));
    const auto failure = engine::read_release_answer(
        engine::release_answer_text(std::unexpected(std::string("失败：\"x\"\n重试"))));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, std::unexpected(std::string("失败：\"x\"\n重试")));

    const std::string digest(64, 'b');
    const std::string fields = R"("version": "1", "file_name": "k.rbz", "download_url": "u", )"
                               R"("notes": "", "sha256": ")" +
                               digest + R"(")";
    const char* refused[] = {
        "",
        "{}",
        "[]",
        R"({"error": ""})",
        R"({"error": 1})",
        R"({"error": "x", "release": null})",
        R"({"error": "x"} {"error": "y"})",
        R"({"error": "x", "extra": 1})",
        R"({"error": ["x"]})",
        R"({"error": [[["x"]]]})",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(engine::read_release_answer(text).has_value()) << text;
    }
    const std::string refused_releases[] = {
        "{" + fields + R"(, "size": 0})",
        "{" + fields + R"(, "size": -1})",
        "{" + fields + R"(, "size": 1.5})",
        "{" + fields + R"(, "size": "1"})",
        "{" + fields + R"(, "size": 18446744073709551616})",
        "{" + fields + R"(, "size": 1, "extra": ""})",
        "{" + fields + "}",
    };
    for (const auto& inner : refused_releases) {
        EXPECT_FALSE(engine::read_release_answer(R"({"release": )" + inner + "}").has_value())
            << inner;
    }
    EXPECT_TRUE(
        engine::read_release_answer(R"({"release": {)" + fields + R"(, "size": 1}})").has_value());
}

// A stop while the service has not answered ends the query within about a second, with the words
// of the query in this process; the program is killed and reaped.
TEST_F(ReleaseQuery, AStopEndsTheProgramPromptlyAndReapsIt) {
    server->set_fault(Route::query, {.no_head = true});
    for (const bool program : {false, true}) {
        SCOPED_TRACE(program ? "in the program" : "in this process");
        std::stop_source stop;
        auto [tx, rx] = engine::make_channel<engine::Msg>();
        engine::Job job = engine::start_release_query(program ? in_program() : in_process(),
                                                      "ins-1", std::move(tx), stop.get_token());
        const auto before = server->request_count(Route::query);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (server->request_count(Route::query) == before &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(server->request_count(Route::query), before + 1) << "the query never arrived";
        const std::vector<pid_t> children = testing_support::children_of_this_process();
        EXPECT_EQ(children.size(), program ? 1u : 0u);

        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        const auto msg = rx.recv_until(asked + 5s);
        const auto took = std::chrono::steady_clock::now() - asked;
        job.wait();
        ASSERT_TRUE(msg.has_value()) << "no answer after the stop";
        EXPECT_LT(took, 1500ms);
        const auto answer = answer_of(*msg);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, std::unexpected(words::connect_failed(words::kDownloadCancelled)));
        for (const pid_t child : children) {
            EXPECT_EQ(testing_support::process_state(child), std::nullopt) << "left as a zombie";
        }
    }
}

// A build shipped without the program still shows the release: the query runs here.
TEST_F(ReleaseQuery, AProgramThatCannotBeStartedLeavesTheQueryToThisProcess) {
    const fs::path not_runnable = dir / "not-runnable";
    write_file(not_runnable, "#!/bin/sh\necho '{\"error\": \"ran\"}'\n");
    fs::permissions(not_runnable, fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& program : {dir / "missing", not_runnable}) {
        SCOPED_TRACE(program.filename().string());
        Environment env = in_process();
        env.release_query_program = program;
        const auto got = ask(env);
        ASSERT_TRUE(got.has_value());
        ASSERT_TRUE(got->has_value()) << shown(got);
        EXPECT_EQ((*got)->sha256, server->package_sha256());
    }
}
