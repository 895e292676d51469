#include "engine/run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "base/text.hpp"
#include "install/install.hpp"
#include "support/app_state.hpp"
#include "support/file_tree.hpp"
#include "support/local_service.hpp"
#include "support/pause.hpp"
#include "support/sandbox.hpp"
#include "support/shown_progress.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "words/words.hpp"

using namespace engine;
using namespace app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const fs::path kSamplePackage = fs::path(KORVA_BINARY_DIR) / "samples/korva-3.2.0.rbz";

// The local service offering the sample package, and the release it describes.
struct Service {
    std::unique_ptr<release_service::Server> server = testing_support::start_local_service();
    net::Endpoint endpoint = testing_support::local_endpoint(*server);

    explicit Service(release_service::Package package = {}) {
        endpoint.retry_pause = 10ms;  // a broken download is asked for again at once
        package.file = kSamplePackage;
        package.version = "3.2.0";
        package.file_name =
            package.file_name == "korva.rbz" ? "korva-3.2.0.rbz" : package.file_name;
        server->set_package(std::move(package));
    }
    Release release() const {
        auto r = net::fetch_release("ins-1", endpoint);
        EXPECT_TRUE(r.has_value()) << r.error();
        return r.value_or(Release{});
    }
};

struct Run {
    std::expected<std::vector<std::string>, std::string> result;
    std::vector<testing_support::ShownProgress> progress;
    std::vector<std::string> finished_before_failure;
    std::vector<fs::path> untried;
    // The folder steps in the order they were sent: "installing FOLDER" and "finished FOLDER".
    std::vector<std::string> steps;
};

Run run(const Service& service, const Release& release, const std::vector<fs::path>& destinations,
        const std::vector<std::optional<std::string>>& previous, const fs::path& temp_root) {
    auto [tx, rx] = make_channel<Msg>();
    Run out;
    // Each folder as a detected version with the version given, so that the run reads nothing
    // back from the disk before it starts.
    InstallRequest request{.destinations = {}, .source = release};
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        request.destinations.push_back(
            Destination{destinations[i], 2024, i < previous.size() ? previous[i] : std::nullopt});
    }
    Environment env;
    env.endpoint = service.endpoint;
    env.temp_root = temp_root;
    auto report = run_install(std::move(request), env, tx);
    if (report.all_done()) {
        out.result = report.done_lines();
    } else {
        const auto* failed = report.first_failed();
        out.result = std::unexpected(report.failure ? *report.failure : failed->message);
        out.finished_before_failure = report.done_lines();
    }
    out.untried = plugins_dirs(report.untried);
    while (auto msg = rx.try_recv()) {
        if (const auto* progress = std::get_if<Progress>(&*msg)) {
            out.progress.push_back(testing_support::shown(*progress));
            if (progress->stage == Progress::Stage::installing) {
                out.steps.push_back("installing " + progress->folder);
            }
        } else if (const auto* finished = std::get_if<FolderFinished>(&*msg)) {
            out.steps.push_back("finished " +
                                text::display_path(finished->outcome.destination.plugins_dir));
        }
    }
    return out;
}

// Where a run keeps the package of this release: a name of its own, keyed by the declared digest
// and size.
fs::path package_in(const fs::path& temp_root, const Release& release) {
    return temp_root / "korva-installer" /
           ("korva-" + release.sha256 + "-" + std::to_string(release.size) + ".rbz");
}

bool installed(const fs::path& plugins) {
    return fs::is_regular_file(plugins / "Korva.rb") &&
           fs::is_regular_file(plugins / "Korva/release_manifest.json");
}

// The window's environment in the tests' sandbox, with SketchUp not running, and the service.
Environment sandbox(const TempDir& dir, const Service& service) {
    Environment env = testing_support::sandbox_environment(dir.path());
    env.endpoint = service.endpoint;
    return env;
}

}  // namespace

TEST(InstallRun, InstallsIntoEveryDestinationReportingEachStep) {
    TempDir dir;
    Service service;
    const Release release = service.release();
    const std::vector<fs::path> dests = {dir / "a/Plugins", dir / "插件/Plugins",
                                         dir / "c/Plugins"};
    write_file(dests[1] / "Korva/old-only.rb", "old");
    auto r = run(service, release, dests, {std::nullopt, "3.1.0"}, dir / "tmp");

    ASSERT_TRUE(r.result.has_value()) << r.result.error();
    const std::vector<std::string> lines = {
        text::display_path(dests[0]) + "：全新安装 3.2.0，写入 4 个文件",
        text::display_path(dests[1]) + "：由 3.1.0 升级到 3.2.0，写入 4 个文件",
        text::display_path(dests[2]) + "：全新安装 3.2.0，写入 4 个文件",
    };
    EXPECT_EQ(*r.result, lines);
    for (const auto& d : dests) {
        EXPECT_TRUE(installed(d)) << d;
    }
    EXPECT_FALSE(fs::exists(dests[1] / "Korva/old-only.rb"));
    EXPECT_FALSE(fs::exists(package_in(dir / "tmp", release)));
    EXPECT_TRUE(fs::is_directory(dir / "tmp/korva-installer"));

    // Start, one message per downloaded chunk, verification, then one per destination.
    ASSERT_GE(r.progress.size(), 6u);
    EXPECT_EQ(r.progress.front().text, "正在下载 Korva 3.2.0…");
    EXPECT_EQ(r.progress.front().fraction, 0.0f);
    const std::size_t n = r.progress.size();
    const std::string total = words::format_bytes(release.size);
    for (std::size_t i = 1; i + 4 < n; ++i) {
        EXPECT_TRUE(r.progress[i].text.starts_with("正在下载 Korva 3.2.0… "));
        EXPECT_TRUE(r.progress[i].text.ends_with(" / " + total));
    }
    EXPECT_EQ(r.progress[n - 5].fraction, 0.8f);
    EXPECT_EQ(r.progress[n - 4].text, "正在校验安装包完整性…");
    EXPECT_EQ(r.progress[n - 4].fraction, 0.85f);
    const float expected[] = {0.85f, (1.0f / 3.0f) * 0.15f + 0.85f, (2.0f / 3.0f) * 0.15f + 0.85f};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.progress[n - 3 + i].text, "正在安装到 " + text::display_path(dests[i]) + "…");
        EXPECT_EQ(r.progress[n - 3 + i].fraction, expected[i]);
    }
    EXPECT_NEAR(*r.progress[n - 2].fraction, 0.90f, 1e-6);
    EXPECT_NEAR(*r.progress[n - 1].fraction, 0.95f, 1e-6);
    // A folder is reported before the next one is announced, though they overlap.
    std::vector<std::string> steps;
    for (const auto& d : dests) {
        steps.push_back("installing " + text::display_path(d));
        steps.push_back("finished " + text::display_path(d));
    }
    EXPECT_EQ(r.steps, steps);
}

TEST(InstallRun, StopsAtTheFirstFailingDestinationKeepingThePackage) {
    TempDir dir;
    Service service;
    const std::vector<fs::path> dests = {dir / "a/Plugins", dir / "blocked/Plugins",
                                         dir / "c/Plugins"};
    write_file(dir / "blocked", "a file where a folder must go");
    const Release release = service.release();
    auto r = run(service, release, dests, {}, dir / "tmp");

    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(),
              "无法创建插件目录 " + text::display_path(dests[1]) + "：" + text::os_error(ENOTDIR));
    // The folder finished first is reported with the failure: it holds the new version now.
    EXPECT_EQ(
        r.finished_before_failure,
        std::vector<std::string>{text::display_path(dests[0]) + "：全新安装 3.2.0，写入 4 个文件"});
    EXPECT_TRUE(installed(dests[0]));
    EXPECT_FALSE(fs::exists(dests[2]));
    EXPECT_EQ(r.untried, std::vector<fs::path>{dests[2]});
    // The failing folder is written while the first one is put in place; it is reported after.
    const std::vector<std::string> steps = {
        "installing " + text::display_path(dests[0]), "finished " + text::display_path(dests[0]),
        "installing " + text::display_path(dests[1]), "finished " + text::display_path(dests[1])};
    EXPECT_EQ(r.steps, steps);
    EXPECT_TRUE(fs::exists(package_in(dir / "tmp", release)));

    // A run that fails as a whole comes to no folder.
    const Release wrong = [&] {
        Release changed = release;
        changed.sha256 = std::string(64, '0');
        return changed;
    }();
    r = run(service, wrong, dests, {}, dir / "tmp2");
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.untried, dests);
}

// A folder holding a newer Korva than the release keeps it unless a downgrade is allowed: it
// counts as done, with nothing written. Equal, older and no version are installed over as ever.
TEST(InstallRun, AFolderWithANewerVersionIsKeptUnlessADowngradeIsAllowed) {
    TempDir dir;
    Service service;
    const Release release = service.release();
    const struct {
        std::optional<std::string> installed;
        bool allow;
        Action action;
        std::string line;  // after "{folder}："
    } cases[] = {
        {"3.3.0", false, Action::none, "已有更新的版本 3.3.0，未降级"},
        {"3.10.0", false, Action::none, "已有更新的版本 3.10.0，未降级"},
        {"3.3.0", true, Action::downgrade, "由 3.3.0 降级到 3.2.0，写入 4 个文件"},
        {"3.2.0", false, Action::reinstall, "重新安装 3.2.0，写入 4 个文件"},
        {"3.1.0", false, Action::upgrade, "由 3.1.0 升级到 3.2.0，写入 4 个文件"},
        {std::nullopt, false, Action::fresh, "全新安装 3.2.0，写入 4 个文件"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed.value_or("(none)") + (c.allow ? " allowed" : ""));
        const fs::path plugins = dir / std::to_string(n++) / "Plugins";
        if (c.installed) {
            write_file(plugins / "Korva/release_manifest.json",
                       R"({"plugin_version": ")" + *c.installed + R"("})");
        }
        fs::create_directories(plugins);
        const auto before = testing_support::snapshot(plugins);
        auto [tx, rx] = make_channel<Msg>();
        Environment env;
        env.endpoint = service.endpoint;
        env.temp_root = dir / "tmp";
        const RunReport report =
            run_install(InstallRequest{.destinations = {Destination{plugins, 2025, c.installed}},
                                       .source = release,
                                       .allow_downgrade = c.allow},
                        env, tx);
        ASSERT_EQ(report.outcomes.size(), 1u);
        EXPECT_TRUE(report.all_done());
        EXPECT_EQ(report.outcomes[0].action, c.action);
        EXPECT_EQ(report.outcomes[0].message, text::display_path(plugins) + "：" + c.line);
        EXPECT_EQ(testing_support::snapshot(plugins) == before, c.action == Action::none);
        EXPECT_EQ(report.folders_changed(), c.action == Action::none ? 0u : 1u);
    }
}

TEST(InstallRun, RefusesAPackageOfTheWrongSizeOrDigestAndDropsIt) {
    TempDir dir;
    const std::uint64_t real_size = fs::file_size(kSamplePackage);
    struct Case {
        release_service::Package declared;
        std::string message;
    };
    const std::string wrong_digest(64, 'b');
    Service probe;
    const std::string real_digest = probe.server->package_sha256();
    const std::vector<Case> cases = {
        {{.size = real_size + 1},
         "安装包大小不对：收到 " + std::to_string(real_size) + " 字节，服务器声明 " +
             std::to_string(real_size + 1) + " 字节。下载可能被中断，请重试。"},
        {{.size = real_size - 1}, "服务器发送的数据超过了声明的大小…"},
        {{.sha256 = wrong_digest},
         "安装包校验失败，已丢弃。\n服务器声明 sha256：" + wrong_digest + "\n实际下载得到：  " +
             real_digest + "\n请重试；若反复失败请联系我们。"},
    };
    for (const auto& c : cases) {
        Service service(c.declared);
        const Release release = service.release();
        auto r = run(service, release, {dir / "Plugins"}, {}, dir / "tmp");
        ASSERT_FALSE(r.result.has_value());
        EXPECT_EQ(r.result.error(), c.message);
        EXPECT_FALSE(fs::exists(package_in(dir / "tmp", release)));
        EXPECT_TRUE(fs::is_empty(dir / "tmp/korva-installer"));
        EXPECT_FALSE(fs::exists(dir / "Plugins"));
    }
}

TEST(InstallRun, EdgeCasesOfTheInputs) {
    TempDir dir;
    {
        // No destination: downloaded, verified and removed, with no result line.
        Service service;
        const Release release = service.release();
        auto r = run(service, release, {}, {}, dir / "tmp");
        ASSERT_TRUE(r.result.has_value()) << r.result.error();
        EXPECT_TRUE(r.result->empty());
        EXPECT_FALSE(fs::exists(package_in(dir / "tmp", release)));
    }
    for (const std::string name : {"", ".", "..", "/", "../../outside/korva.rbz", "a/"}) {
        // The release's file name never becomes a path: the package keeps its own name inside
        // the working folder (kept here because the extraction fails).
        SCOPED_TRACE(name);
        Service service;
        Release release = service.release();
        release.file_name = name;
        write_file(dir / "blocked", "");
        auto r = run(service, release, {dir / "blocked/Plugins"}, {}, dir / "tmp");
        ASSERT_FALSE(r.result.has_value());
        EXPECT_TRUE(r.result.error().starts_with("无法创建插件目录 ")) << r.result.error();
        EXPECT_TRUE(fs::is_regular_file(package_in(dir / "tmp", release)));
        EXPECT_FALSE(fs::exists(dir / "outside"));
    }
    {
        // The temporary folder cannot be made.
        Service service;
        write_file(dir / "not-a-folder", "");
        auto r = run(service, service.release(), {dir / "Plugins"}, {}, dir / "not-a-folder");
        ASSERT_FALSE(r.result.has_value());
        EXPECT_TRUE(r.result.error().starts_with("无法创建临时目录：")) << r.result.error();
        EXPECT_TRUE(r.progress.empty());
    }
}

// The whole path through the application object: query, selection, install worker, result.
TEST(InstallRun, RunsOnAWorkerWhileTheWindowKeepsDrawing) {
    TempDir dir;
    Service service;
    const Environment env = sandbox(dir, service);
    const fs::path old_plugins =
        dir / "home/Library/Application Support/SketchUp 2024/SketchUp/Plugins";
    write_file(old_plugins / "Korva/release_manifest.json", R"({"plugin_version": "3.1.0"})");
    fs::create_directories(dir / "home/Library/Application Support/SketchUp 2023/SketchUp/Plugins");

    auto app = InstallerApp::create(env);
    auto wait_for = [&](auto condition) { return drain_until(*app, condition); };
    ASSERT_TRUE(wait_for([&] { return app->release().has_value(); }));
    EXPECT_EQ(service.server->last_request(release_service::Route::query)->install_id,
              app->install_id());

    // While the package host holds back its body, starting the run and every frame still return.
    service.server->set_fault(release_service::Route::package,
                              {.delivery = release_service::Stall{.after = 100}});
    app->start_install();
    ASSERT_TRUE(wait_for(
        [&] { return service.server->request_count(release_service::Route::package) == 1; }));
    EXPECT_EQ(app->phase(), Phase::Installing);
    EXPECT_EQ(app->drain(), kWorkRepaint);
    service.server->clear_faults();
    service.server->stop();  // the stalled download now fails
    ASSERT_TRUE(wait_for([&] { return app->phase() == Phase::Ready; }));
    ASSERT_TRUE(app->install_error().has_value());
    EXPECT_TRUE(app->install_error()->starts_with("下载中断：")) << *app->install_error();
}

// A run that fails at a later folder: the window reports the folders done before it, reads the
// rows again, and the next run's result lines tell what each folder held by then. Hand-picked
// folders are read like detected ones, and a folder reached twice is installed once.
TEST(InstallRun, AfterAFailedRunTheWindowReportsWhatWasDoneAndReadsTheRowsAgain) {
    TempDir dir;
    Service service;
    const Environment env = sandbox(dir, service);
    const fs::path support = dir / "home/Library/Application Support";
    const fs::path p2024 = support / "SketchUp 2024/SketchUp/Plugins";
    const fs::path p2023 = support / "SketchUp 2023/SketchUp/Plugins";
    write_file(p2024 / "Korva/release_manifest.json", R"({"plugin_version": "3.1.0"})");
    fs::create_directories(p2023);
    const fs::path picked = dir / "picked/Plugins";  // holds an earlier Korva
    write_file(picked / "Korva.rb", "Korva.const_set(:PLUGIN_VERSION, '3.0.0')\n");
    fs::create_directory_symlink(support / "SketchUp 2023", dir / "link-2023");
    const fs::path blocked = dir / "blocked/Plugins";
    write_file(dir / "blocked", "a file where a folder must go");

    auto app = InstallerApp::create(env);
    auto wait_for = [&](auto condition) { return drain_until(*app, condition); };
    ASSERT_TRUE(wait_for([&] { return app->release().has_value(); }));
    ASSERT_EQ(app->targets().size(), 2u);
    app->add_picked_folder(picked);
    app->add_picked_folder(dir / "link-2023");  // SketchUp 2023's folder again, through a link
    app->add_picked_folder(blocked);
    ASSERT_EQ(app->manual_dirs().size(), 3u);

    const auto line = [](const fs::path& folder, const std::string& what) {
        return text::display_path(folder) + "：" + what + "，写入 4 个文件";
    };
    app->start_install();
    ASSERT_TRUE(wait_for([&] { return app->phase() != Phase::Installing; }));
    EXPECT_EQ(app->phase(), Phase::Ready);
    ASSERT_TRUE(app->install_error().has_value());
    EXPECT_EQ(*app->install_error(),
              "无法创建插件目录 " + text::display_path(blocked) + "：" + text::os_error(ENOTDIR));
    EXPECT_EQ(app->finished_before_failure(),
              (std::vector<std::string>{line(p2024, "由 3.1.0 升级到 3.2.0"),
                                        line(p2023, "全新安装 3.2.0"),
                                        line(picked, "由 3.0.0 升级到 3.2.0")}));
    // The rows show what the failed run left behind.
    ASSERT_EQ(app->targets().size(), 2u);
    EXPECT_EQ(app->targets()[0].sketchup.installed_version, "3.2.0");
    EXPECT_EQ(app->targets()[1].sketchup.installed_version, "3.2.0");

    // The obstacle gone, the next run tells a reinstall from a fresh install truthfully.
    fs::remove(dir / "blocked");
    app->start_install();
    ASSERT_TRUE(wait_for([&] { return app->phase() != Phase::Installing; }));
    ASSERT_EQ(app->phase(), Phase::Done) << app->install_error().value_or("");
    EXPECT_TRUE(app->finished_before_failure().empty());
    EXPECT_EQ(app->result_lines(),
              (std::vector<std::string>{
                  line(p2024, "重新安装 3.2.0"), line(p2023, "重新安装 3.2.0"),
                  line(picked, "重新安装 3.2.0"), line(blocked, "全新安装 3.2.0")}));
}

// The result line says what happened to the version in the folder: new, upgraded, the same
// again, or an older one over a newer. Versions compare by their dotted parts as numbers.
TEST(InstallRun, ResultLineTellsUpgradeReinstallAndDowngrade) {
    struct Case {
        std::optional<std::string> previous;
        std::string version;
        std::string what;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "3.2.0", "全新安装 3.2.0"},
        {"3.1.0", "3.2.0", "由 3.1.0 升级到 3.2.0"},
        {"3.2.0", "3.2.0", "重新安装 3.2.0"},
        {"3.3.0", "3.2.0", "由 3.3.0 降级到 3.2.0"},
        {"3.9.2", "3.10.0", "由 3.9.2 升级到 3.10.0"},  // not by the text: "3.9" > "3.1"
        {"3.10.0", "3.9.2", "由 3.10.0 降级到 3.9.2"},
        {"3.2", "3.2.0", "重新安装 3.2.0"},  // a missing part is 0
        {"3.2.0.1", "3.2.0", "由 3.2.0.1 降级到 3.2.0"},
        {"03.02.00", "3.2.0", "重新安装 3.2.0"},               // leading zeros do not count
        {"99999999999999999999.0", "100000000000000000000.0",  // beyond 64 bits
         "由 99999999999999999999.0 升级到 100000000000000000000.0"},
        {"3.2.0-beta", "3.2.0", "由 3.2.0-beta 升级到 3.2.0"},  // a pre-release comes first
        {"3.2.0", "3.2.0-beta", "由 3.2.0 降级到 3.2.0-beta"},
        {"3.2.0-beta.2", "3.2.0-beta.10", "由 3.2.0-beta.2 升级到 3.2.0-beta.10"},
        {"3.2.0b", "3.2.0a", "由 3.2.0b 降级到 3.2.0a"},  // other text after the digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous.value_or("(none)") + " -> " + c.version);
        EXPECT_EQ(words::result_line("/p/Plugins", c.previous, c.version, 4),
                  "/p/Plugins：" + c.what + "，写入 4 个文件");
        if (c.previous) {
            // The order is the same whichever side a version stands on.
            EXPECT_EQ(words::compare_versions(*c.previous, c.version),
                      -words::compare_versions(c.version, *c.previous));
        }
    }
}

TEST(InstallRun, RetryAsksAgainWithTheSameInstallId) {
    TempDir dir;
    Service service;
    service.server->set_fault(release_service::Route::query, {.status = 503});
    auto app = InstallerApp::create(sandbox(dir, service));
    auto settle = [&] { drain_until(*app, [&] { return app->phase() != Phase::Loading; }); };
    settle();
    EXPECT_EQ(app->release_error(), "服务器未返回安装包：HTTP 503");
    service.server->clear_faults();
    app->retry_release();
    settle();
    ASSERT_TRUE(app->release().has_value());
    EXPECT_EQ(app->release()->version, "3.2.0");
    EXPECT_EQ(service.server->request_count(release_service::Route::query), 2u);
    EXPECT_EQ(service.server->last_request(release_service::Route::query)->install_id,
              app->install_id());
}

// Faults before the extraction leave a previous installation exactly as it was.
TEST(InstallRun, FaultsBeforeTheExtractionLeaveThePreviousInstallation) {
    TempDir dir;
    Service service;
    const fs::path plugins = dir / "Plugins";
    write_file(plugins / "Korva.rb", "old entry");
    write_file(plugins / "Korva/old.rb", "old code");
    const testing_support::FileTree before = testing_support::snapshot(plugins);

    // The temporary folder cannot be made: a file stands where it must go.
    write_file(dir / "not-a-folder", "");
    auto r = run(service, service.release(), {plugins}, {"1.0.0"}, dir / "not-a-folder");
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(),
              "无法创建临时目录：路径中有一项不是文件夹（Not a directory, os error 20）");
    EXPECT_EQ(testing_support::snapshot(plugins), before);

    // The package is damaged on the way: refused by its digest, nothing installed.
    service.server->set_package({.file = kSamplePackage,
                                 .version = "3.2.0",
                                 .file_name = "korva-3.2.0.rbz",
                                 .sha256 = std::string(64, 'c')});
    r = run(service, service.release(), {plugins}, {"1.0.0"}, dir / "tmp");
    ASSERT_FALSE(r.result.has_value());
    EXPECT_TRUE(r.result.error().starts_with("安装包校验失败，已丢弃。")) << r.result.error();
    EXPECT_EQ(testing_support::snapshot(plugins), before);
}

// A download that failed leaves its bytes; the next run for the same release continues them.
TEST(InstallRun, TheNextRunContinuesWhatAFailedDownloadLeft) {
    TempDir dir;
    Service service;
    const Release release = service.release();
    // 800 bytes, then three answers that break off before a byte.
    service.server->set_faults(release_service::Route::package,
                               {{.delivery = release_service::CutOff{.after = 800}},
                                {.delivery = release_service::CutOff{.after = 0}}});
    auto first = run(service, release, {dir / "Plugins"}, {}, dir / "tmp");
    ASSERT_FALSE(first.result.has_value());
    EXPECT_EQ(first.result.error(),
              "下载中断：传输中断，还有 " + std::to_string(release.size - 800) + " 字节未收到");
    ASSERT_EQ(fs::file_size(package_in(dir / "tmp", release)), 800u);

    service.server->clear_faults();
    const std::size_t asked_before = service.server->request_count(release_service::Route::package);
    auto second = run(service, release, {dir / "Plugins"}, {}, dir / "tmp");
    ASSERT_TRUE(second.result.has_value()) << second.result.error();
    EXPECT_TRUE(installed(dir / "Plugins"));
    const auto requests = service.server->requests(release_service::Route::package);
    ASSERT_EQ(requests.size(), asked_before + 1);
    EXPECT_EQ(requests.back().range, "bytes=800-");
    // The progress starts from the bytes kept and never goes back.
    ASSERT_GE(second.progress.size(), 2u);
    EXPECT_EQ(second.progress[1].text,
              "正在下载 Korva 3.2.0… 0.8 KB / " + words::format_bytes(release.size));
    for (std::size_t i = 1; i < second.progress.size(); ++i) {
        EXPECT_GE(*second.progress[i].fraction, *second.progress[i - 1].fraction);
    }
}

// Leftovers of other releases go; a kept file of the same release that went bad is caught by the
// digest and dropped, and the run after that downloads afresh. Other files are left alone.
TEST(InstallRun, LeftoversThatDoNotMatchAreDiscarded) {
    TempDir dir;
    Service service;
    const Release release = service.release();
    const fs::path work = dir / "tmp/korva-installer";
    const fs::path other_release = work / ("korva-" + std::string(64, 'a') + "-1692.rbz");
    write_file(other_release, "an older release");
    write_file(work / "notes.txt", "not ours");
    std::string damaged = read_file(kSamplePackage).substr(0, 1000);
    damaged[10] ^= 0x5a;
    write_file(package_in(dir / "tmp", release), damaged);

    auto first = run(service, release, {dir / "Plugins"}, {}, dir / "tmp");
    ASSERT_FALSE(first.result.has_value());
    EXPECT_TRUE(first.result.error().starts_with("安装包校验失败，已丢弃。"))
        << first.result.error();
    EXPECT_EQ(service.server->last_request(release_service::Route::package)->range, "bytes=1000-");
    EXPECT_FALSE(fs::exists(other_release));
    EXPECT_FALSE(fs::exists(package_in(dir / "tmp", release)));
    EXPECT_EQ(read_file(work / "notes.txt"), "not ours");

    auto second = run(service, release, {dir / "Plugins"}, {}, dir / "tmp");
    ASSERT_TRUE(second.result.has_value()) << second.result.error();
    EXPECT_EQ(service.server->last_request(release_service::Route::package)->range, "");
    EXPECT_TRUE(installed(dir / "Plugins"));
}

// A whole file kept from an earlier run that fails the digest costs no failed run: it is
// discarded and the package downloaded once more. A fresh download that fails fails at once.
TEST(InstallRun, AKeptWholeFileThatFailsTheDigestIsDownloadedAgain) {
    TempDir dir;
    Service service;
    const Release release = service.release();
    std::string damaged = read_file(kSamplePackage);
    damaged[10] ^= 0x5a;
    write_file(package_in(dir / "tmp", release), damaged);

    auto r = run(service, release, {dir / "Plugins"}, {}, dir / "tmp");
    ASSERT_TRUE(r.result.has_value()) << r.result.error();
    EXPECT_EQ(service.server->request_count(release_service::Route::package), 1u);
    EXPECT_EQ(service.server->last_request(release_service::Route::package)->range, "");
    EXPECT_TRUE(installed(dir / "Plugins"));

    Service wrong({.sha256 = std::string(64, 'b')});
    const Release wrong_release = wrong.release();
    write_file(package_in(dir / "tmp", wrong_release), damaged);
    auto failed = run(wrong, wrong_release, {dir / "Plugins2"}, {}, dir / "tmp");
    ASSERT_FALSE(failed.result.has_value());
    EXPECT_TRUE(failed.result.error().starts_with("安装包校验失败，已丢弃。"))
        << failed.result.error();
    EXPECT_EQ(wrong.server->request_count(release_service::Route::package), 1u);
    EXPECT_FALSE(fs::exists(package_in(dir / "tmp", wrong_release)));
}

// The working folder is the user's alone: made with mode 0700, narrowed to it when an earlier
// version left it wider, and refused when it is a link or not a folder.
TEST(InstallRun, TheWorkingFolderIsPrivate) {
    TempDir dir;
    Service service;
    const Release release = service.release();
    const mode_t old_mask = ::umask(0);
    auto made = run(service, release, {}, {}, dir / "new");
    ::umask(old_mask);
    ASSERT_TRUE(made.result.has_value()) << made.result.error();
    EXPECT_EQ(fs::status(dir / "new/korva-installer").permissions(), fs::perms::owner_all);

    fs::create_directories(dir / "wide/korva-installer");
    fs::permissions(dir / "wide/korva-installer", fs::perms::all);
    auto narrowed = run(service, release, {}, {}, dir / "wide");
    ASSERT_TRUE(narrowed.result.has_value()) << narrowed.result.error();
    EXPECT_EQ(fs::status(dir / "wide/korva-installer").permissions(), fs::perms::owner_all);

    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "linked");
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked/korva-installer");
    write_file(dir / "plain/korva-installer", "a file");
    for (const fs::path& root : {dir / "linked", dir / "plain"}) {
        SCOPED_TRACE(root);
        auto refused = run(service, release, {}, {}, root);
        ASSERT_FALSE(refused.result.has_value());
        EXPECT_EQ(refused.result.error(), "无法创建临时目录：" +
                                              text::display_path(root / "korva-installer") +
                                              " 属于其他用户或不是目录");
        EXPECT_TRUE(refused.progress.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// 取消 while the package downloads: the transfer stops, nothing is installed, and the window is
// back in its working view with a notice instead of a failure.
TEST(InstallRun, CancellingStopsTheDownloadAndReturnsToTheWorkingView) {
    TempDir dir;
    Service service;
    const Environment env = sandbox(dir, service);
    const fs::path plugins =
        dir / "home/Library/Application Support/SketchUp 2024/SketchUp/Plugins";
    write_file(plugins / "Korva/release_manifest.json", R"({"plugin_version": "3.1.0"})");
    const auto before = testing_support::snapshot(plugins);

    auto app = InstallerApp::create(env);
    auto wait_for = [&](auto condition) { return drain_until(*app, condition); };
    ASSERT_TRUE(wait_for([&] { return app->release().has_value(); }));
    service.server->set_fault(release_service::Route::package,
                              {.delivery = release_service::Stall{.after = 100}});
    app->start_install();
    ASSERT_TRUE(wait_for(
        [&] { return service.server->request_count(release_service::Route::package) == 1; }));
    app->cancel_install();
    EXPECT_TRUE(app->cancelling());
    ASSERT_TRUE(wait_for([&] { return app->phase() == Phase::Ready; }));
    EXPECT_FALSE(app->install_error().has_value());
    EXPECT_EQ(app->install_notice(), words::install_cancelled(0));
    EXPECT_EQ(testing_support::snapshot(plugins), before);
    // The window may close now; during the run it would have waited for the roll-back.
    EXPECT_TRUE(app->request_close());
}

// The window's start after an upgrade was killed in the middle: the old installation is back
// before the rows are read, so the row shows the version SketchUp will load.
TEST(InstallRun, TheWindowUndoesAKilledUpgradeBeforeItShowsTheRows) {
    TempDir dir;
    Service service;
    const Environment env = sandbox(dir, service);
    const fs::path plugins =
        dir / "home/Library/Application Support/SketchUp 2024/SketchUp/Plugins";
    write_file(plugins / "Korva/release_manifest.json", R"({"plugin_version": "3.1.0"})");
    write_file(plugins / "Korva.rb", "# :PLUGIN_VERSION, '3.1.0'\n");
    const auto before = testing_support::snapshot(plugins);

    const fs::path package = dir / "big.rbz";
    write_file(package, testing_support::many_files_package(3'000, "# :PLUGIN_VERSION, '9.0.0'\n"));
    pid_t child = -1;
    const bool caught = testing_support::pause_when_created(plugins, install::kWorkName, 30s, [&] {
        child = ::fork();
        if (child == 0) {
            (void)install::install_rbz(package, plugins, "3.1.0");
            std::_Exit(0);
        }
        return child;
    });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(caught) << "the upgrade was not caught in the middle";
    ASSERT_NE(testing_support::snapshot(plugins), before);

    const auto app = InstallerApp::create(env);
    ASSERT_EQ(app->targets().size(), 1u);
    EXPECT_EQ(app->targets()[0].sketchup.installed_version, "3.1.0");
    EXPECT_EQ(testing_support::snapshot(plugins), before);
}

// The command line reads the process table while the engine checks a local package: nothing of a
// folder is touched before the answer, and an answer that SketchUp runs ends the run there, even
// for a package that would have failed its check.
TEST(InstallRun, ALocalPackageIsCheckedWhileTheCallerLooksWhetherSketchUpRuns) {
    const std::string digest = *install::sha256_file(kSamplePackage);
    struct Case {
        const char* name;
        std::string sha256;
        bool running;
    };
    const std::vector<Case> cases = {
        {"not running", digest, false},
        {"running", digest, true},
        {"running, the digest wrong", std::string(64, 'b'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "Plugins");
        auto [tx, rx] = make_channel<Msg>();
        std::promise<bool> running;
        InstallRequest request{.destinations = {Destination{dir / "Plugins", 2024, std::nullopt}},
                               .source = LocalPackage{kSamplePackage, c.sha256},
                               .running_answer = running.get_future().share()};
        Job job =
            start_install(std::move(request), testing_support::sandbox_environment(dir.path()), tx);
        // The package's check goes on without the answer.
        bool verifying = false;
        while (!verifying) {
            auto msg = rx.recv_until(std::chrono::steady_clock::now() + 10s);
            ASSERT_TRUE(msg.has_value()) << "no progress before the answer";
            const auto* progress = std::get_if<Progress>(&*msg);
            verifying = progress != nullptr && progress->stage == Progress::Stage::verifying;
        }
        EXPECT_TRUE(fs::is_empty(dir / "Plugins"));
        running.set_value(c.running);
        std::optional<RunReport> report;
        std::optional<bool> checked;
        while (!report) {
            auto msg = rx.recv_until(std::chrono::steady_clock::now() + 10s);
            ASSERT_TRUE(msg.has_value()) << "the run did not end";
            if (const auto* answer = std::get_if<RunningChecked>(&*msg)) {
                checked = answer->sketchup_open;
            } else if (auto* finished = std::get_if<Finished>(&*msg)) {
                report = std::move(finished->report);
            }
        }
        job.wait();
        EXPECT_EQ(checked, c.running);
        EXPECT_EQ(report->sketchup_running, c.running);
        if (c.running) {
            EXPECT_FALSE(report->failure.has_value());
            EXPECT_TRUE(report->outcomes.empty());
            EXPECT_EQ(plugins_dirs(report->untried), std::vector<fs::path>{dir / "Plugins"});
            EXPECT_TRUE(fs::is_empty(dir / "Plugins"));
        } else {
            EXPECT_TRUE(report->all_done());
            EXPECT_TRUE(installed(dir / "Plugins"));
        }
    }
}
