// The release query and the package download against a local release service over real TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/text.hpp"
#include "engine/run.hpp"
#include "net/api.hpp"
#include "net/internal/client.hpp"
#include "net/internal/proxy.hpp"
#include "support/connect_proxy.hpp"
#include "support/local_service.hpp"
#include "support/shown_progress.hpp"
#include "support/temp_dir.hpp"
#include "words/words.hpp"

using namespace engine;

// The production root list as built into the shipped program.
namespace config {
extern const unsigned char trusted_roots[];
extern const std::size_t trusted_roots_size;
}  // namespace config

namespace {

using release_service::Fault;
using release_service::Route;
using testing_support::local_endpoint;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::size_t kCap = net::kMaxResponseBytes;
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kConnectTail = "\n请检查网络后重试。";

std::string production_roots() {
    return std::string(reinterpret_cast<const char*>(config::trusted_roots),
                       config::trusted_roots_size);
}

// A TCP socket bound to a free loopback port (-1 when that fails); the port in `port`.
int bound_loopback_socket(std::string& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (socket >= 0) {
            ::close(socket);
        }
        return -1;
    }
    port = std::to_string(ntohs(address.sin_port));
    return socket;
}

// Sets or unsets environment variables for its lifetime.
class ScopedEnv {
  public:
    using Values = std::vector<std::pair<const char*, std::optional<std::string>>>;
    ScopedEnv(std::initializer_list<Values::value_type> values) : ScopedEnv(Values(values)) {}
    explicit ScopedEnv(const Values& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name,
                                old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            set(name.c_str(), value);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every proxy variable unset, then the given ones set.
ScopedEnv::Values no_proxy_variables() {
    return {{"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
            {"http_proxy", std::nullopt},  {"all_proxy", std::nullopt},
            {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt},
            {"NO_PROXY", std::nullopt}};
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "连接服务器失败：{error}\n请检查网络后重试。" with a non-empty error from the client.
void expect_connect_failure(const std::expected<Release, std::string>& result) {
    ASSERT_FALSE(result.has_value());
    const std::string lead = "连接服务器失败：";
    EXPECT_TRUE(starts_with(result.error(), lead)) << result.error();
    EXPECT_TRUE(ends_with(result.error(), kConnectTail)) << result.error();
    EXPECT_GT(result.error().size(), lead.size() + kConnectTail.size()) << result.error();
}

// A message that is the lead-in followed by a non-empty description.
void expect_lead(const std::string& message, const std::string& lead) {
    EXPECT_TRUE(starts_with(message, lead)) << message;
    EXPECT_GT(message.size(), lead.size()) << message;
}

// A release document: success true and the given "data" members (JSON text without braces).
std::string document(const std::string& data_members) {
    return R"({"success": true, "data": {)" + data_members + "}}";
}

std::string data_members(const std::string& sha256 = kDigest, const std::string& size = "1024",
                         const std::string& url = "https://cdn.example/korva-2.0.0.rbz") {
    return R"("version": "2.0.0", "fileName": "korva-2.0.0.rbz", "size": )" + size +
           R"(, "sha256": ")" + sha256 + R"(", "downloadUrl": ")" + url +
           R"(", "notes": "修复若干问题")";
}

class ApiTest : public ::testing::Test {
  protected:
    std::expected<Release, std::string> fetch(
        const std::string& install_id = "ins-17f3a9c2b5d4e8a1") {
        return net::fetch_release(install_id, endpoint);
    }

    std::unique_ptr<release_service::Server> server = testing_support::start_local_service();
    net::Endpoint endpoint = local_endpoint(*server);
};

// ---------------------------------------------------------------------------------------------
// Release query

TEST_F(ApiTest, NormalAnswerBecomesTheRelease) {
    const std::string bytes = "PK\x03\x04 package bytes";
    server->set_package({.bytes = bytes,
                         .version = "2.4.1",
                         .file_name = "korva-2.4.1.rbz",
                         .notes = "新增：批量导出\n修复：若干问题"});
    const auto release = fetch();
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->version, "2.4.1");
    EXPECT_EQ(release->file_name, "korva-2.4.1.rbz");
    EXPECT_EQ(release->size, bytes.size());
    EXPECT_EQ(release->sha256, server->package_sha256());
    EXPECT_EQ(release->download_url, server->base_url() + "/packages/korva-2.4.1.rbz");
    EXPECT_EQ(release->notes, "新增：批量导出\n修复：若干问题");
}

TEST_F(ApiTest, RequestCarriesInstallIdPlatformAndUserAgent) {
    ASSERT_TRUE(fetch("ins-18c3f0a9b2d4e5f6").has_value());
    const auto request = server->last_request(Route::query);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->target,
              "/api/version/installer-package?platform=macos&installId=ins-18c3f0a9b2d4e5f6");
    EXPECT_EQ(request->install_id, "ins-18c3f0a9b2d4e5f6");
    EXPECT_EQ(request->platform, "macos");
    EXPECT_EQ(request->user_agent, "KorvaInstaller/1.0.0");
    EXPECT_EQ(server->request_count(Route::query), 1u);
}

// Documents that give a Release, and what it holds.
struct AcceptedCase {
    const char* name;
    std::string body;
    std::string version;
    std::uint64_t size;
    std::string sha256;
    std::string notes;
};

TEST_F(ApiTest, AcceptedDocuments) {
    const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    const std::vector<AcceptedCase> cases = {
        {"upper-case digest is lowered", document(data_members(upper)), "2.0.0", 1024, kDigest,
         "修复若干问题"},
        {"a 64-character digest that is not hex passes here",
         document(data_members(std::string(64, 'z'))), "2.0.0", 1024, std::string(64, 'z'),
         "修复若干问题"},
        // Lowered by Unicode's rules before the length is checked: the Kelvin sign (3 bytes)
        // becomes "k" (1 byte), so 63 letters and it make 64 bytes.
        {"non-ASCII letters are lowered before the length check",
         document(data_members(std::string(63, 'A') + "\u212A")), "2.0.0", 1024,
         std::string(63, 'a') + "k", "修复若干问题"},
        {"largest 64-bit size", document(data_members(kDigest, "18446744073709551615")), "2.0.0",
         18446744073709551615u, kDigest, "修复若干问题"},
        {"missing text fields read as empty",
         document(R"("size": 7, "sha256": ")" + kDigest + R"(", "downloadUrl": "https://x/y")"), "",
         7, kDigest, ""},
        {"text fields of another type read as empty",
         document(R"("version": 2, "notes": null, "size": 7, "sha256": ")" + kDigest +
                  R"(", "downloadUrl": "https://x/y")"),
         "", 7, kDigest, ""},
        {"other members are ignored",
         R"({"extra": [1, 2], "success": true, "message": "ignored", "data": {)" + data_members() +
             R"(, "channel": "beta"}})",
         "2.0.0", 1024, kDigest, "修复若干问题"},
        {"white space around the document", "\n\t " + document(data_members()) + " \r\n", "2.0.0",
         1024, kDigest, "修复若干问题"},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        server->set_fault(Route::query, {.body = c.body});
        const auto release = fetch();
        ASSERT_TRUE(release.has_value()) << release.error();
        EXPECT_EQ(release->version, c.version);
        EXPECT_EQ(release->size, c.size);
        EXPECT_EQ(release->sha256, c.sha256);
        EXPECT_EQ(release->notes, c.notes);
    }
}

// Answers that give a message, in the order of the checks.
struct RefusedCase {
    const char* name;
    int status;
    std::string body;
    std::string message;
};

TEST_F(ApiTest, RefusedAnswers) {
    const std::string no_url = "服务器未返回下载地址";
    const std::string bad_digest = "服务器未返回合法的 sha256，无法校验安装包完整性";
    const std::string no_size = "服务器未返回安装包大小";
    const std::string no_data = "服务器响应缺少 data 字段";
    const std::string rate = "当前网络下载过于频繁，请稍后再试。";
    const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    const std::vector<RefusedCase> cases = {
        // digest length
        {"63-character digest", 200, document(data_members(kDigest.substr(1))), bad_digest},
        {"65-character digest", 200, document(data_members(kDigest + "0")), bad_digest},
        {"missing digest", 200, document(R"("size": 5, "downloadUrl": "https://x/y")"), bad_digest},
        // 64 bytes as sent, 65 once U+0130 has become "i" and a combining dot
        {"digest that grows when lowered", 200,
         document(data_members(std::string(62, 'A') + "\u0130")), bad_digest},
        // download address first
        {"empty URL and bad digest", 200, document(data_members("abc", "1024", "")), no_url},
        {"missing URL", 200, document(R"("size": 5, "sha256": ")" + kDigest + R"(")"), no_url},
        // size
        {"size 0", 200, document(data_members(kDigest, "0")), no_size},
        {"size as a string", 200, document(data_members(kDigest, R"("1024")")), no_size},
        {"size as a fraction", 200, document(data_members(kDigest, "1024.0")), no_size},
        {"size in exponent form", 200, document(data_members(kDigest, "1e3")), no_size},
        {"negative size", 200, document(data_members(kDigest, "-5")), no_size},
        {"size of 2^64", 200, document(data_members(kDigest, "18446744073709551616")), no_size},
        {"size null", 200, document(data_members(kDigest, "null")), no_size},
        {"missing size", 200,
         document(R"("sha256": ")" + kDigest + R"(", "downloadUrl": "https://x/y")"), no_size},
        // data
        {"success without data", 200, R"({"success": true})", no_data},
        {"data null", 200, R"({"success": true, "data": null})", no_url},
        {"data an array", 200, R"({"success": true, "data": ["x"]})", no_url},
        // success
        {"success as a string", 200, R"({"success": "true", "data": {)" + data_members() + "}}",
         "服务器未返回安装包：HTTP 200"},
        {"success false with a message", 200, R"({"success": false, "message": "暂无可用版本"})",
         "服务器未返回安装包：暂无可用版本"},
        {"success false with an empty message", 200, R"({"success": false, "message": ""})",
         "服务器未返回安装包：HTTP 200"},
        {"message not a string", 200, R"({"success": false, "message": 42})",
         "服务器未返回安装包：HTTP 200"},
        {"success 1", 200, R"({"success": 1, "data": {)" + data_members() + "}}",
         "服务器未返回安装包：HTTP 200"},
        {"top-level array", 200, "[1, 2, 3]", "服务器未返回安装包：HTTP 200"},
        {"top-level string", 200, R"("ok")", "服务器未返回安装包：HTTP 200"},
        // status
        {"500 with a message", 500, R"({"success": false, "message": "服务维护中"})",
         "服务器未返回安装包：服务维护中"},
        {"500 with an empty message", 500, R"({"success": false, "message": ""})",
         "服务器未返回安装包：HTTP 500"},
        {"201 with a full document", 201, document(data_members()), "服务器未返回安装包：HTTP 201"},
        {"404 with a JSON body", 404, R"({"error": "not found"})", "服务器未返回安装包：HTTP 404"},
        {"429 with a JSON body that says success", 429, document(data_members()), rate},
        {"429 with a message", 429, R"({"success": false, "message": "slow down"})", rate},
        // parsing comes first
        {"429 with an HTML body", 429, html, "服务器响应无法解析（HTTP 429）"},
        {"200 with an HTML body", 200, html, "服务器响应无法解析（HTTP 200）"},
        {"502 with an HTML body", 502, html, "服务器响应无法解析（HTTP 502）"},
        {"empty body", 200, "", "服务器响应无法解析（HTTP 200）"},
        {"404 with an empty body", 404, "", "服务器响应无法解析（HTTP 404）"},
        {"text after the document", 200, document(data_members()) + " x",
         "服务器响应无法解析（HTTP 200）"},
        {"two documents", 200, "{} {}", "服务器响应无法解析（HTTP 200）"},
        {"truncated document", 200, R"({"success": true, "data": {)",
         "服务器响应无法解析（HTTP 200）"},
        {"comment", 200, "/* c */ {}", "服务器响应无法解析（HTTP 200）"},
        // text decoding
        {"invalid UTF-8 in the message is replaced", 500,
         "{\"success\": false, \"message\": \"\xff\xfe维护\"}",
         "服务器未返回安装包：\xEF\xBF\xBD\xEF\xBF\xBD维护"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        server->set_fault(Route::query, {.status = c.status, .body = c.body});
        const auto release = fetch();
        ASSERT_FALSE(release.has_value()) << c.name;
        EXPECT_EQ(release.error(), c.message);
    }
}

TEST_F(ApiTest, NestingDepthIsLimited) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const auto nested_objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) {
            text += R"({"a":)";
        }
        return text + "1" + std::string(depth, '}');
    };
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"128 arrays", nested(128), "服务器未返回安装包：HTTP 200"},
        {"129 arrays", nested(129), "服务器响应无法解析（HTTP 200）"},
        {"128 objects", nested_objects(128), "服务器未返回安装包：HTTP 200"},
        {"129 objects", nested_objects(129), "服务器响应无法解析（HTTP 200）"},
        {"a million unclosed arrays", std::string(1'000'000, '['),
         "服务器响应无法解析（HTTP 200）"},
        {"deep nesting inside data", document(data_members() + R"(, "x": )" + nested(200)),
         "服务器响应无法解析（HTTP 200）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->set_fault(Route::query, {.body = c.body});
        const auto release = fetch();
        ASSERT_FALSE(release.has_value());
        EXPECT_EQ(release.error(), c.message);
    }
}

TEST_F(ApiTest, BodyIsReadUpToTenMebibytes) {
    struct Case {
        const char* name;
        std::size_t bytes;
        release_service::Delivery delivery;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"exactly the cap, chunked", kCap, release_service::Chunked{}, true},
        {"one byte over, chunked", kCap + 1, release_service::Chunked{}, false},
        {"exactly the cap, with a length", kCap, release_service::Whole{}, true},
        {"one byte over, with a length", kCap + 1, release_service::Whole{}, false},
        {"far over, chunked", 3 * kCap, release_service::Chunked{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The normal document, padded with white space to the size.
        server->set_fault(Route::query, {.pad_to = c.bytes, .delivery = c.delivery});
        const auto release = fetch();
        if (c.accepted) {
            ASSERT_TRUE(release.has_value()) << release.error();
            EXPECT_EQ(release->sha256, server->package_sha256());
        } else {
            ASSERT_FALSE(release.has_value());
            EXPECT_EQ(release.error(), "读取服务器响应失败：响应超过大小上限（10.0 MB）");
        }
    }
}

TEST_F(ApiTest, BodyThatCannotBeReadIsNotANetworkFailure) {
    struct Case {
        const char* name;
        release_service::Delivery delivery;
    };
    const std::vector<Case> cases = {
        {"connection dropped in the body", release_service::CutOff{.after = 40}},
        {"body stalls past the overall limit", release_service::Stall{.after = 40}},
    };
    endpoint.overall_timeout = std::chrono::milliseconds(1500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->set_fault(Route::query, {.delivery = c.delivery});
        const auto release = fetch();
        ASSERT_FALSE(release.has_value());
        expect_lead(release.error(), "读取服务器响应失败：");
    }
}

TEST_F(ApiTest, NoResponseIsANetworkFailure) {
    // No head before the overall limit.
    endpoint.overall_timeout = std::chrono::milliseconds(1500);
    server->set_fault(Route::query, {.no_head = true});
    expect_connect_failure(fetch());

    // Nobody listens any more.
    server->stop();
    expect_connect_failure(fetch());
}

// A query whose answer is not wanted any more (its window went) ends within about a second of the
// stop request, not at the overall limit.
TEST_F(ApiTest, AStopEndsTheQueryPromptly) {
    endpoint.overall_timeout = std::chrono::seconds(60);
    server->set_fault(Route::query, {.no_head = true});
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto release = net::fetch_release("ins-1", endpoint, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_FALSE(release.has_value());
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(ApiTest, ConnectLimitCoversTheTlsHandshake) {
    // A listener that completes TCP connections (in the kernel) but never speaks TLS.
    std::string port;
    const int listener = bound_loopback_socket(port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    endpoint.base_url = "https://127.0.0.1:" + port;
    endpoint.connect_timeout = std::chrono::milliseconds(500);
    endpoint.overall_timeout = std::chrono::milliseconds(20'000);
    const auto release = fetch();
    ::close(listener);
    expect_connect_failure(release);
    // The connection limit ended it, not the overall one.
    EXPECT_EQ(release.error(),
              "连接服务器失败：连接服务器 127.0.0.1 超时（0.5 秒内未连上）" + kConnectTail);
}

// The client's common failures read as Chinese sentences of our own inside the message frame,
// naming the host or the bytes still missing.
TEST_F(ApiTest, NetworkFailuresAreDescribedInChinese) {
    // A port that nobody listens on: bound, then closed.
    std::string closed_port;
    const int probe = bound_loopback_socket(closed_port);
    ASSERT_GE(probe, 0);
    ::close(probe);

    const struct {
        const char* name;
        std::string base_url;
        release_service::Fault fault;
        std::string message;
    } cases[] = {
        {"name not resolved",
         "https://api.korva.invalid",
         {},
         "连接服务器失败：无法解析服务器地址 api.korva.invalid" + kConnectTail},
        {"connection refused",
         "https://127.0.0.1:" + closed_port,
         {},
         "连接服务器失败：服务器 127.0.0.1 拒绝了连接" + kConnectTail},
        {"body cut off", "", {.delivery = release_service::CutOff{.after = 40}}, ""},
    };
    const std::string service_url = endpoint.base_url;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        endpoint.base_url = c.base_url.empty() ? service_url : c.base_url;
        server->set_fault(Route::query, c.fault);
        const auto release = fetch();
        ASSERT_FALSE(release.has_value());
        if (!c.message.empty()) {
            EXPECT_EQ(release.error(), c.message);
        } else {
            // The document's length is declared; the bytes that never came are counted.
            const std::string lead = "读取服务器响应失败：传输中断，还有 ";
            EXPECT_TRUE(starts_with(release.error(), lead)) << release.error();
            EXPECT_TRUE(ends_with(release.error(), " 字节未收到")) << release.error();
        }
    }
}

TEST_F(ApiTest, RedirectsAreFollowedUpToTen) {
    for (const int hops : {1, 10}) {
        SCOPED_TRACE(hops);
        server->set_fault(Route::query, {.redirect_hops = hops});
        const auto release = fetch();
        ASSERT_TRUE(release.has_value()) << release.error();
        EXPECT_EQ(release->sha256, server->package_sha256());
    }
    server->set_fault(Route::query, {.redirect_hops = 11});
    const auto release = fetch();
    expect_connect_failure(release);
    EXPECT_EQ(release.error(), "连接服务器失败：重定向次数过多（超过 10 次）" + kConnectTail);
}

TEST_F(ApiTest, TheReleaseQueryIsNeverRedirectedAwayFromHttps) {
    // The release document carries the package digest: over plain http it could be changed on
    // the way. A plain-http service that would answer with a valid document is not followed.
    httplib::Server plain;
    const std::string document = server->release_document();
    plain.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(document, "application/json");
    });
    const int plain_port = plain.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { plain.listen_after_bind(); });
    server->set_fault(
        Route::query,
        {.redirect_to = "http://127.0.0.1:" + std::to_string(plain_port) + "/release"});
    expect_connect_failure(fetch());
    plain.stop();
    serving.join();
}

TEST_F(ApiTest, RedirectsLeadOnlyToHttpOrHttps) {
    for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1:21/korva.json",
                               "gopher://127.0.0.1/", "dict://127.0.0.1:2628/d:korva"}) {
        SCOPED_TRACE(target);
        server->set_fault(Route::query, {.redirect_to = target});
        expect_connect_failure(fetch());
    }
}

TEST_F(ApiTest, ServerNotSignedByATrustedRootIsRefused) {
    // The production roots do not include the development CA that signed the local service.
    endpoint.trusted_roots = production_roots();
    const auto release = fetch();
    expect_connect_failure(release);
    EXPECT_EQ(release.error(), "连接服务器失败：服务器 127.0.0.1 的证书未通过验证" + kConnectTail);
    EXPECT_EQ(server->request_count(Route::query), 0u);

    // Nor does an empty root list trust anything.
    endpoint.trusted_roots = std::string();
    expect_connect_failure(fetch());
}

// libcurl also knows a CA file and folder of the system (compiled in). Query from a private mount
// namespace where both of those places hold only the development CA: the client must still trust
// nothing but the roots it was given.
TEST_F(ApiTest, SystemCaLocationsAreNotConsulted) {
    TempDir certs;
    const std::string ca = read_file(testing_support::dev_ca_dir() / "ca.pem");
    write_file(certs / "ca-certificates.crt", ca);
    {
        // The folder form looks certificates up by subject hash.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(ca.data(), int(ca.size())),
                                                      BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
        ASSERT_TRUE(cert);
        char name[32];
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
        write_file(certs / name, ca);
    }

    std::string skip, seen_bundle;
    std::optional<std::expected<Release, std::string>> trusting_dev, trusting_production;
    net::Endpoint production = endpoint;
    production.trusted_roots = production_roots();
    std::thread([&] {
        // A mount namespace of this thread alone; the rest of the system sees nothing of it.
        if (unshare(CLONE_NEWNS) != 0) {
            skip = "no private mount namespace: " + text::os_error(errno);
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(certs.path().c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
            skip = "cannot mount over /etc/ssl/certs: " + text::os_error(errno);
            return;
        }
        seen_bundle = read_file("/etc/ssl/certs/ca-certificates.crt");
        trusting_dev = net::fetch_release("ins-1", endpoint);
        trusting_production = net::fetch_release("ins-1", production);
    }).join();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(seen_bundle, ca) << "the system CA file was not replaced in the namespace";
    ASSERT_TRUE(trusting_dev.has_value() && trusting_production.has_value());
    EXPECT_TRUE(trusting_dev->has_value()) << trusting_dev->error();
    expect_connect_failure(*trusting_production);
}

// ---------------------------------------------------------------------------------------------
// Package download

class DownloadTest : public ApiTest {
  protected:
    DownloadTest() {
        release.version = "2.4.1";
        // Broken bodies are tried again at once, and go quiet for a second at most.
        endpoint.stall_timeout = std::chrono::milliseconds(1000);
        endpoint.retry_pause = std::chrono::milliseconds(20);
    }

    std::expected<std::uint64_t, std::string> download(std::uint64_t total,
                                                       const std::filesystem::path& destination,
                                                       const std::string& url = "",
                                                       std::stop_token stop = {}) {
        // The install run's own progress lines, with `total` standing for 100 %.
        Release shown = release;
        shown.size = total;
        const net::ProgressFn on_progress = [this, shown](std::uint64_t done) {
            channel.first.send(install_progress::downloading(shown, done));
        };
        return net::download(url.empty() ? server->package_url() : url, destination, total,
                             on_progress, endpoint, std::move(stop));
    }
    std::expected<std::uint64_t, std::string> download(std::uint64_t total) {
        return download(total, file);
    }

    // The Range header of every package request so far ("" for none).
    std::vector<std::string> ranges_asked() const {
        std::vector<std::string> out;
        for (const auto& request : server->requests(Route::package)) {
            out.push_back(request.range);
        }
        return out;
    }

    // Downloads `bytes` whole into the file, asking the package host with these Range headers.
    void expect_whole_download(const std::string& bytes, const std::vector<std::string>& asked) {
        const std::size_t asked_before = server->request_count(Route::package);
        const auto done = download(bytes.size());
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(*done, bytes.size());
        EXPECT_TRUE(read_file(file) == bytes);
        const auto ranges = ranges_asked();
        EXPECT_EQ(std::vector<std::string>(ranges.begin() + asked_before, ranges.end()), asked);
    }

    // Every Progress message sent so far.
    std::vector<testing_support::ShownProgress> progress_messages() {
        std::vector<testing_support::ShownProgress> out;
        while (auto msg = channel.second.try_recv()) {
            if (auto* progress = std::get_if<Progress>(&*msg)) {
                out.push_back(testing_support::shown(*progress));
            } else {
                ADD_FAILURE() << "a message other than Progress";
            }
        }
        return out;
    }

    static std::string random_bytes(std::size_t size) {
        std::string bytes(size, '\0');
        std::uint32_t state = 2463534242u;
        for (char& c : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = static_cast<char>(state);
        }
        return bytes;
    }

    TempDir dir;
    std::filesystem::path file = dir / "korva.rbz";
    Release release;
    std::pair<MsgSender, MsgReceiver> channel = make_channel<Msg>();
};

TEST_F(DownloadTest, StreamsTheBodyIntoTheFile) {
    const std::string bytes = random_bytes(3'000'000);
    server->set_package({.bytes = bytes});
    const auto done = download(bytes.size());
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, bytes.size());
    EXPECT_TRUE(read_file(file) == bytes);
    EXPECT_EQ(server->last_request(Route::package)->user_agent, "KorvaInstaller/1.0.0");

    // One message per chunk of at most 256 KiB, the last one at the full count.
    const auto messages = progress_messages();
    ASSERT_GE(messages.size(), (bytes.size() + 262'143) / 262'144);
    float previous = 0.0f;
    for (const testing_support::ShownProgress& p : messages) {
        ASSERT_TRUE(p.fraction.has_value());
        EXPECT_GE(*p.fraction, previous);
        EXPECT_TRUE(starts_with(p.text, "正在下载 Korva 2.4.1… ")) << p.text;
        EXPECT_TRUE(ends_with(p.text, " / 2.9 MB")) << p.text;
        previous = *p.fraction;
    }
    EXPECT_EQ(messages.back().text, "正在下载 Korva 2.4.1… 2.9 MB / 2.9 MB");
    EXPECT_FLOAT_EQ(*messages.back().fraction, 0.8f);
}

TEST_F(DownloadTest, OneProgressMessagePerChunk) {
    // Pieces that arrive one by one.
    server->set_package({.bytes = random_bytes(3072)});
    server->set_fault(Route::package,
                      {.delivery = release_service::Trickle{
                           .pieces = {1024, 512, 1536}, .pause = std::chrono::milliseconds(150)}});
    const auto done = download(3072);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, 3072u);

    const auto messages = progress_messages();
    ASSERT_EQ(messages.size(), 3u);
    const std::vector<std::pair<std::string, float>> expected = {
        {"正在下载 Korva 2.4.1… 1.0 KB / 3.0 KB", 0.8f / 3.0f},
        {"正在下载 Korva 2.4.1… 1.5 KB / 3.0 KB", 0.4f},
        {"正在下载 Korva 2.4.1… 3.0 KB / 3.0 KB", 0.8f},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i].text, expected[i].first);
        ASSERT_TRUE(messages[i].fraction.has_value());
        EXPECT_FLOAT_EQ(*messages[i].fraction, expected[i].second);
    }
}

TEST_F(DownloadTest, ByteCountsInProgressTexts) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        // Below 10 KB with a tenth.
        {0, "0.0 KB"},
        {50, "0.0 KB"},
        {52, "0.1 KB"},
        {256, "0.2 KB"},  // exactly 0.25 rounds down to the even 0.2
        {400, "0.4 KB"},
        {768, "0.8 KB"},  // exactly 0.75 rounds up to the even 0.8
        {1536, "1.5 KB"},
        {9'900, "9.7 KB"},
        {10'188, "9.9 KB"},  // just below 9.95 KB
        // From 9.95 KB on, whole KB: the tenth would read "10.0".
        {10'189, "10 KB"},
        {10'239, "10 KB"},
        {10'240, "10 KB"},
        {11'776, "12 KB"},  // exactly 11.5 rounds up to the even 12
        {12'800, "12 KB"},  // exactly 12.5 rounds down to the even 12
        {262'144, "256 KB"},
        {1'048'575, "1024 KB"},  // one byte short of 1 MiB
        {1'048'576, "1.0 MB"},
        {5'505'024, "5.2 MB"},  // exactly 5.25 MiB
        {5'767'168, "5.5 MB"},  // exactly 5.5 MiB
        {6'029'312, "5.8 MB"},  // exactly 5.75 MiB
        {209'715'200, "200.0 MB"},
        {UINT64_MAX, "17592186044416.0 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(words::format_bytes(bytes), text) << bytes;
    }
}

TEST_F(DownloadTest, StatusOtherThan200CreatesNoFile) {
    endpoint.overall_timeout = std::chrono::milliseconds(5000);
    for (const int status : {404, 206, 500}) {
        SCOPED_TRACE(status);
        // The body never finishes: reading it would end in the time limit instead.
        server->set_fault(Route::package,
                          {.status = status, .delivery = release_service::Stall{.after = 10}});
        const auto done = download(100);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "下载失败：服务器返回 HTTP " + std::to_string(status));
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_TRUE(progress_messages().empty());
    }
}

TEST_F(DownloadTest, EmptyBodyGivesAnEmptyFile) {
    server->set_package({.bytes = ""});
    const auto done = download(1);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, 0u);
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_TRUE(progress_messages().empty());
}

TEST_F(DownloadTest, ExistingFileIsTruncated) {
    write_file(file, std::string(10'000, 'x'));  // a longer leftover from an earlier run
    server->set_package({.bytes = "new package"});
    const auto done = download(11);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(read_file(file), "new package");
}

TEST_F(DownloadTest, NewFileHasMode0666LessTheUmask) {
    const mode_t old_mask = ::umask(027);
    const auto done = download(100);
    ::umask(old_mask);
    ASSERT_TRUE(done.has_value()) << done.error();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A body that breaks off is asked for again from the first missing byte, up to three times in a
// row without a byte (an attempt that brings bytes starts the count again). The bytes come
// together whole, and the progress never goes back.
TEST_F(DownloadTest, BrokenBodiesAreContinued) {
    using release_service::CutOff;
    using release_service::Ranges;
    using release_service::Stall;
    const std::string bytes = random_bytes(1'000'000);
    server->set_package({.bytes = bytes});
    struct Case {
        const char* name;
        std::vector<Fault> answers;
        std::vector<std::string> ranges;  // the Range header of each request
    };
    const std::vector<Case> cases = {
        {"dropped after the first byte", {{.delivery = CutOff{1}}, {}}, {"", "bytes=1-"}},
        {"dropped in the middle", {{.delivery = CutOff{400'000}}, {}}, {"", "bytes=400000-"}},
        {"dropped before the last byte",
         {{.delivery = CutOff{999'999}}, {}},
         {"", "bytes=999999-"}},
        {"dropped three times",
         {{.delivery = CutOff{100'000}},
          {.delivery = CutOff{100'000}},
          {.delivery = CutOff{100'000}},
          {}},
         {"", "bytes=100000-", "bytes=200000-", "bytes=300000-"}},
        {"dropped after every 100 KB",
         {{.delivery = CutOff{100'000}}},
         {"", "bytes=100000-", "bytes=200000-", "bytes=300000-", "bytes=400000-", "bytes=500000-",
          "bytes=600000-", "bytes=700000-", "bytes=800000-", "bytes=900000-"}},
        {"dropped without a byte between drops that bring some",
         {{.delivery = CutOff{300'000}},
          {.delivery = CutOff{0}},
          {.delivery = CutOff{0}},
          {.delivery = CutOff{300'000}},
          {.delivery = CutOff{0}},
          {.delivery = CutOff{0}},
          {}},
         {"", "bytes=300000-", "bytes=300000-", "bytes=300000-", "bytes=600000-", "bytes=600000-",
          "bytes=600000-"}},
        {"stalled", {{.delivery = Stall{250'000}}, {}}, {"", "bytes=250000-"}},
        {"the same ETag",
         {{.delivery = CutOff{500'000}, .etag = "\"v1\""}, {.etag = "\"v1\""}},
         {"", "bytes=500000-"}},
        {"a server without ranges starts over",
         {{.delivery = CutOff{500'000}}, {.ranges = Ranges::ignore}},
         {"", "bytes=500000-"}},
        {"a range that starts elsewhere: from the start",
         {{.delivery = CutOff{500'000}}, {.ranges = Ranges::shifted}, {}},
         {"", "bytes=500000-", ""}},
        {"a changed ETag: from the start",
         {{.delivery = CutOff{500'000}, .etag = "\"v1\""}, {.etag = "\"v2\""}, {.etag = "\"v2\""}},
         {"", "bytes=500000-", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        server->set_faults(Route::package, c.answers);
        ASSERT_NO_FATAL_FAILURE(expect_whole_download(bytes, c.ranges));

        const auto messages = progress_messages();
        ASSERT_FALSE(messages.empty());
        for (std::size_t i = 1; i < messages.size(); ++i) {
            EXPECT_GT(*messages[i].fraction, *messages[i - 1].fraction) << messages[i].text;
        }
        EXPECT_EQ(messages.back().text, "正在下载 Korva 2.4.1… 977 KB / 977 KB");
    }
}

// A body that keeps breaking, or whose continuation is refused, fails with what broke it; the
// bytes received stay in the file for a later run.
TEST_F(DownloadTest, BodyThatKeepsBreakingFails) {
    using release_service::CutOff;
    using release_service::Stall;
    const std::string bytes = random_bytes(1'000'000);
    server->set_package({.bytes = bytes});
    struct Case {
        const char* name;
        std::vector<Fault> answers;
        std::string message;
        std::size_t kept;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"dropped four times in a row without a byte",
         {{.delivery = CutOff{100'000}}, {.delivery = CutOff{0}}},
         "下载中断：传输中断，还有 900000 字节未收到",
         100'000,
         4},
        {"stalled four times in a row without a byte",
         {{.delivery = Stall{100'000}}, {.delivery = Stall{0}}},
         "下载中断：传输停滞，1 秒内收到的数据不足 1 KiB",
         100'000,
         4},
        {"dropped twenty times, each after a few bytes",
         {{.delivery = CutOff{10'000}}},
         "下载中断：传输中断，还有 800000 字节未收到",
         200'000,
         20},
        {"the continuation refused",
         {{.delivery = CutOff{300'000}}, {.status = 503}},
         "下载中断：传输中断，还有 700000 字节未收到",
         300'000,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        server->set_faults(Route::package, c.answers);
        const std::size_t asked_before = server->request_count(Route::package);
        const auto started = std::chrono::steady_clock::now();
        const auto done = download(bytes.size());
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), c.message);
        EXPECT_TRUE(read_file(file) == bytes.substr(0, c.kept));
        EXPECT_EQ(server->request_count(Route::package) - asked_before, c.requests);
        EXPECT_LT(took, std::chrono::seconds(15));
        progress_messages();
    }
}

// A body that trickles, less than 1 KiB in the stall limit, has stalled as much as a silent one:
// it is asked for again from where it stopped.
TEST_F(DownloadTest, ATricklingBodyStalls) {
    const std::string bytes = random_bytes(300'000);
    server->set_package({.bytes = bytes});
    release_service::Trickle trickle{.pieces = {100'000}, .pause = std::chrono::milliseconds(250)};
    trickle.pieces.resize(200, 100);  // 400 bytes a second after the first piece
    server->set_faults(Route::package, {{.delivery = trickle}, {}});
    const auto started = std::chrono::steady_clock::now();
    const auto done = download(bytes.size());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_TRUE(read_file(file) == bytes);
    EXPECT_EQ(server->request_count(Route::package), 2u);
    EXPECT_LT(took, std::chrono::seconds(10));
    progress_messages();
}

// No overall limit on the body: a slow but steady one takes as long as it takes.
TEST_F(DownloadTest, SlowButSteadyBodyHasNoOverallLimit) {
    const std::string bytes = random_bytes(500'000);
    server->set_package({.bytes = bytes});
    server->set_fault(Route::package,
                      {.delivery = release_service::Throttle{.bytes_per_second = 200'000}});
    endpoint.overall_timeout = std::chrono::milliseconds(1000);
    const auto started = std::chrono::steady_clock::now();
    const auto done = download(bytes.size());
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_TRUE(read_file(file) == bytes);
    EXPECT_EQ(server->request_count(Route::package), 1u);
}

// What an earlier run left is continued when it is shorter than the declared size, taken as it is
// when it has that size, and replaced when it is longer or the server will not continue it.
TEST_F(DownloadTest, FileFromAnEarlierRun) {
    const std::string bytes = random_bytes(600'000);
    server->set_package({.bytes = bytes});
    struct Case {
        const char* name;
        std::string held;
        std::vector<Fault> answers;
        std::vector<std::string> ranges;
    };
    const std::vector<Case> cases = {
        {"shorter: continued", bytes.substr(0, 250'000), {{}}, {"bytes=250000-"}},
        {"complete: nothing asked", bytes, {{}}, {}},
        {"longer: from the start", bytes + "tail", {{}}, {""}},
        {"a refused continuation: from the start",
         bytes.substr(0, 250'000),
         {{.status = 404}, {}},
         {"bytes=250000-", ""}},
        {"a range that starts elsewhere: from the start",
         bytes.substr(0, 250'000),
         {{.ranges = release_service::Ranges::shifted}, {}},
         {"bytes=250000-", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.held);
        server->set_faults(Route::package, c.answers);
        ASSERT_NO_FATAL_FAILURE(expect_whole_download(bytes, c.ranges));
        const auto messages = progress_messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().fraction, 0.8f);
    }
}

// A body longer than declared ends at the piece that passes the declared size and fails as too
// long; nothing of it stays on the disk.
TEST_F(DownloadTest, BodyLongerThanDeclaredStopsPastIt) {
    for (const std::size_t real : {std::size_t{1001}, std::size_t{50} << 20}) {
        std::filesystem::remove(file);
        SCOPED_TRACE(real);
        server->set_package({.bytes = std::string(real, 'z')});
        const auto done = download(1000);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "服务器发送的数据超过了声明的大小…");
        EXPECT_FALSE(std::filesystem::exists(file));
        progress_messages();
    }
}

// A stop request ends the download within about a second, whether the body is on its way or the
// download waits to ask again; what came stays for the next run.
TEST_F(DownloadTest, StopEndsTheDownloadPromptly) {
    const std::string bytes = random_bytes(1'000'000);
    server->set_package({.bytes = bytes});
    endpoint.stall_timeout = std::chrono::seconds(60);
    endpoint.retry_pause = std::chrono::seconds(60);
    const struct {
        const char* name;
        release_service::Delivery delivery;
    } cases[] = {
        {"while the body stalls", release_service::Stall{200'000}},
        {"while waiting to ask again", release_service::CutOff{200'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        server->set_fault(Route::package, {.delivery = c.delivery});
        std::stop_source stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            stop.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        const auto done = download(bytes.size(), file, "", stop.get_token());
        const auto took = std::chrono::steady_clock::now() - started;
        stopper.join();
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "下载已取消");
        EXPECT_LT(took, std::chrono::milliseconds(2500));
        EXPECT_TRUE(read_file(file) == bytes.substr(0, 200'000));
        progress_messages();
    }
}

// Failures of the network library without a sentence of their own are worded in Chinese, with
// the library's number after them; none reaches the user in the library's English.
TEST_F(DownloadTest, TransportFailuresAreWordedInChinese) {
    // A server that takes the request and closes without a byte of answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread silent([listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        char request[4096];
        (void)!::recv(connection, request, sizeof request, 0);
        ::close(connection);
    });
    const auto done = download(
        100, file, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/korva.rbz");
    silent.join();
    ::close(listener);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "下载失败：服务器没有返回任何数据（curl 52）");

    struct Case {
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {1, "下载地址使用了不支持的协议（curl 1）"},
        {8, "服务器的回应无法识别（curl 8）"},
        {16, "HTTP/2 传输出错（curl 16）"},
        {35, "安全连接失败（curl 35）"},
        {52, "服务器没有返回任何数据（curl 52）"},
        {55, "发送网络数据失败（curl 55）"},
        {56, "接收网络数据失败（curl 56）"},
        {60, "服务器证书未通过验证（curl 60）"},
        {61, "服务器发来的数据编码无法识别（curl 61）"},
        {77, "无法读取受信任的根证书（curl 77）"},
        {97, "代理服务器出错（curl 97）"},
        {2, "网络传输出错（curl 2）"},
        {9999, "网络传输出错（curl 9999）"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::client::transport_text(c.code), c.text);
    }
}

TEST_F(DownloadTest, NoResponseIsADownloadFailure) {
    struct Case {
        const char* name;
        Fault fault;
        std::string url;  // empty: the package URL of the local service
        bool production_roots;
    };
    const std::vector<Case> cases = {
        {"no head before the overall limit", {.no_head = true}, "", false},
        {"server not signed by a trusted root", {}, "", true},
        {"redirect to a file URL", {.redirect_to = "file:///etc/hostname"}, "", false},
        {"file URL", {}, "file:///etc/hostname", false},
        {"ftp URL", {}, "ftp://127.0.0.1:21/korva.rbz", false},
        {"nobody listens", {}, "https://127.0.0.1:1/korva.rbz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->set_fault(Route::package, c.fault);
        endpoint = local_endpoint(*server);
        endpoint.overall_timeout = std::chrono::milliseconds(1500);
        if (c.production_roots) {
            endpoint.trusted_roots = production_roots();
        }
        const auto done = download(100, file, c.url);
        ASSERT_FALSE(done.has_value());
        expect_lead(done.error(), "下载失败：");
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(DownloadTest, RedirectsAreFollowed) {
    server->set_package({.bytes = "redirected package"});
    server->set_fault(Route::package, {.redirect_hops = 3});
    const auto done = download(18);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(read_file(file), "redirected package");
}

TEST_F(DownloadTest, FileSystemFailures) {
    server->set_package({.bytes = "package"});
    struct Case {
        const char* name;
        std::filesystem::path destination;
        std::string message;
    };
    const std::filesystem::path missing = dir / "no-such-folder" / "korva.rbz";
    const std::vector<Case> cases = {
        {"folder does not exist", missing,
         "无法写入临时文件 " + missing.string() +
             "：文件或文件夹不存在（No such file or directory, os error 2）"},
        {"device is full", "/dev/full",
         "写入临时文件失败：磁盘空间不足（No space left on device, os error "
         "28）\n磁盘空间不足，请清理后重试。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto done = download(7, c.destination);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

    // A file that cannot be flushed to storage: at the end only, or also while the body streams.
    for (const std::size_t size : {std::size_t{0}, std::size_t{40} << 20}) {
        SCOPED_TRACE(size);
        server->set_package({.bytes = std::string(size, 'k')});
        const auto done = download(size + 1, "/dev/null");
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "落盘失败：Invalid argument (os error 22)");
    }
}

// ---------------------------------------------------------------------------------------------
// Proxies

// The proxy variables carry both the release query and the download through a CONNECT proxy;
// no_proxy sends the listed hosts past it.
TEST_F(ApiTest, ProxyVariablesCarryTheQueryAndTheDownload) {
    server->set_package({.bytes = "package through the proxy"});
    testing_support::ConnectProxy proxy;
    const std::string target = "127.0.0.1:" + std::to_string(server->port());
    const struct {
        const char* variable;
        std::optional<std::string> no_proxy;
        bool through_proxy;
    } cases[] = {
        {"https_proxy", std::nullopt, true},
        {"HTTPS_PROXY", std::nullopt, true},
        {"all_proxy", std::nullopt, true},
        {"https_proxy", "127.0.0.1", false},
        {"https_proxy", "localhost,127.0.0.0/8", false},
        {"https_proxy", "example.com", true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " no_proxy=" + c.no_proxy.value_or("(unset)"));
        ScopedEnv clean(no_proxy_variables());
        ScopedEnv set({{c.variable, proxy.url()}, {"no_proxy", c.no_proxy}});
        const std::size_t tunnels_before = proxy.targets().size();
        std::filesystem::remove(dir / "korva.rbz");
        const auto release = fetch();
        ASSERT_TRUE(release.has_value()) << release.error();
        const auto done =
            net::download(release->download_url, dir / "korva.rbz", release->size, {}, endpoint);
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(read_file(dir / "korva.rbz"), "package through the proxy");
        const auto targets = proxy.targets();
        const std::vector<std::string> tunnels(targets.begin() + tunnels_before, targets.end());
        const std::vector<std::string> expected =
            c.through_proxy ? std::vector<std::string>{target, target} : std::vector<std::string>{};
        EXPECT_EQ(tunnels, expected);
    }
}

// A proxy that refuses, cannot be reached or cannot be found is named in the message, without
// the credentials of its URL.
TEST_F(ApiTest, ProxyFailuresNameTheProxy) {
    testing_support::ConnectProxy refusing(testing_support::ConnectProxy::Mode::refuse);
    std::string closed_port;
    const int probe = bound_loopback_socket(closed_port);
    ASSERT_GE(probe, 0);
    ::close(probe);
    const std::string refusing_at = "127.0.0.1:" + std::to_string(refusing.port());
    const struct {
        const char* name;
        std::string proxy;
        std::string error;
    } cases[] = {
        {"refuses to pass the request on", refusing.url(),
         "代理服务器 " + refusing_at + " 拒绝转发请求（HTTP 403）"},
        {"with credentials", "http://korva:secret@" + refusing_at,
         "代理服务器 " + refusing_at + " 拒绝转发请求（HTTP 403）"},
        {"nobody listens", "http://127.0.0.1:" + closed_port,
         "代理服务器 127.0.0.1:" + closed_port + " 拒绝了连接"},
        {"name not found", "http://proxy.korva.invalid:3128",
         "无法解析代理服务器地址 proxy.korva.invalid:3128"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv clean(no_proxy_variables());
        ScopedEnv set({{"https_proxy", c.proxy}});
        const auto release = fetch();
        ASSERT_FALSE(release.has_value());
        EXPECT_EQ(release.error(), "连接服务器失败：" + c.error + kConnectTail);
        const auto done =
            net::download(server->package_url(), dir / "korva.rbz", 100, {}, endpoint);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "下载失败：" + c.error);
        EXPECT_FALSE(std::filesystem::exists(dir / "korva.rbz"));
    }
}

TEST(ProxyRules, NoProxyListMatchesHostsAndAddressRanges) {
    const struct {
        const char* host;
        const char* no_proxy;
        bool bypassed;
    } cases[] = {
        {"releases.korva.example", "*", true},
        {"releases.korva.example", "korva.example", true},
        {"releases.korva.example", ".korva.example", true},
        {"releases.korva.example", "other.example, KORVA.example", true},
        {"korva.example", ".korva.example", true},
        {"notkorva.example", "korva.example", false},
        {"releases.korva.example", "", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.0/8", true},
        {"10.1.2.3", "10.0.0.0/16", false},
        {"10.0.2.3", "10.0.0.0/16", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"[::1]", "::1", true},
        {"::1", "::/0", true},
        {"127.0.0.1", "::1", false},
        {"127.0.0.1", "127.0.0.1/33", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::proxy::bypassed(c.host, c.no_proxy), c.bypassed)
            << c.host << " / " << c.no_proxy;
    }
    EXPECT_EQ(net::proxy::display("http://korva:secret@proxy.example:3128"), "proxy.example:3128");
    EXPECT_EQ(net::proxy::display("proxy.example:8080"), "proxy.example:8080");
}

}  // namespace
