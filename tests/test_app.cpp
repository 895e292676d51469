#include "app/app.hpp"
#include "engine/install_id.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/app_state.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

using namespace engine;
using namespace app;

using namespace std::chrono_literals;
using testing_support::sandbox_environment;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

Release sample_release() {
    Release r;
    r.version = "3.2.0";
    r.file_name = "korva.rbz";
    r.size = 10;
    r.sha256 = std::string(64, 'a');
    r.download_url = "https://127.0.0.1:1/korva.rbz";
    return r;
}

}  // namespace

TEST(InstallerApp, StartsLoadingWithEveryDetectedVersionSelectedAndTheRunningCheckDone) {
    TempDir dir;
    for (const char* year : {"2021", "2024"}) {
        std::filesystem::create_directories(dir / "home/Library/Application Support" /
                                            (std::string("SketchUp ") + year) / "SketchUp/Plugins");
    }
    auto app = InstallerApp::create(sandbox_environment(dir.path(), /*sketchup_runs=*/true));
    EXPECT_EQ(app->phase(), Phase::Loading);
    ASSERT_EQ(app->targets().size(), 2u);
    EXPECT_EQ(app->targets()[0].sketchup.year, 2024u);
    EXPECT_EQ(app->targets()[1].sketchup.year, 2021u);
    EXPECT_TRUE(app->targets()[0].selected && app->targets()[1].selected);
    EXPECT_TRUE(app->sketchup_open());
    EXPECT_TRUE(app->manual_dirs().empty());
    EXPECT_FALSE(app->release() || app->release_error() || app->install_error());
    EXPECT_TRUE(app->progress_text().empty());
    EXPECT_FALSE(app->progress().has_value());
    EXPECT_TRUE(app->install_id().starts_with("ins-"));
}

// What a cut-off installation left that cannot be ours (a journal of 64 GiB, sparse) neither stops
// nor slows the window's start: the rows show the version installed.
TEST(InstallerApp, AHugeJournalDoesNotStopTheStart) {
    for (const std::string journal : {".Korva-upgrading/created-names", ".Korva-install/commit"}) {
        SCOPED_TRACE(journal);
        TempDir dir;
        const auto plugins =
            dir / "home/Library/Application Support/SketchUp 2024/SketchUp/Plugins";
        write_file(plugins / "Korva/release_manifest.json", R"({"plugin_version": "3.1.0"})");
        std::filesystem::create_directories((plugins / journal).parent_path());
        write_file(plugins / journal, "x");
        std::filesystem::resize_file(plugins / journal, std::uintmax_t{64} << 30);
        auto app = InstallerApp::create(sandbox_environment(dir.path()));
        ASSERT_EQ(app->targets().size(), 1u);
        EXPECT_EQ(app->targets()[0].sketchup.installed_version, "3.1.0");
    }
}

TEST(InstallerApp, FailedQueryThenRetryKeepsTheIdAndClearsTheMessage) {
    TempDir dir;
    auto app = InstallerApp::create(sandbox_environment(dir.path()));
    const std::string id = app->install_id();
    ASSERT_TRUE(drain_until(*app, [&] { return app->release_error().has_value(); }));
    EXPECT_TRUE(app->release_error()->starts_with("连接服务器失败："));
    EXPECT_TRUE(app->release_error()->ends_with("\n请检查网络后重试。"));
    EXPECT_EQ(app->phase(), Phase::Ready);
    EXPECT_EQ(app->drain(), std::nullopt);  // idle: no timed repaint

    app->retry_release();
    EXPECT_EQ(app->phase(), Phase::Loading);
    EXPECT_FALSE(app->release_error().has_value());
    EXPECT_EQ(app->install_id(), id);
    ASSERT_TRUE(drain_until(*app, [&] { return app->release_error().has_value(); }));
    EXPECT_EQ(app->phase(), Phase::Ready);
}

// The loop is woken for the messages that change the view; progress waits for the repaint.
TEST(InstallerApp, WakesTheLoopForWhatChangesTheViewButNotForProgress) {
    TempDir dir;
    auto app = InstallerApp::create(sandbox_environment(dir.path()));
    ASSERT_TRUE(drain_until(*app, [&] { return app->phase() == Phase::Ready; }));
    int wakes = 0;
    app->wake_on_message([&wakes] { ++wakes; });
    const MsgSender& tx = AppStateDoor::sender_of(*app);
    const struct {
        Msg msg;
        int wakes;
    } cases[] = {
        {Progress{.stage = Progress::Stage::verifying}, 0},
        {FolderFinished{}, 0},
        {RunningChecked{false}, 1},
        {ReleaseFailed{"x"}, 1},
        {ReleaseLoaded{sample_release()}, 1},
        {finished_with({"a"}), 1},
    };
    for (const auto& c : cases) {
        const int before = wakes;
        ASSERT_TRUE(tx.send(c.msg));
        EXPECT_EQ(wakes - before, c.wakes) << "message " << c.msg.index();
    }
    EXPECT_TRUE(app->message_pending());  // woken, the loop still takes them in its frame
}

TEST(InstallerApp, AppliesEveryPendingMessageInOneFrame) {
    TempDir dir;
    auto app = InstallerApp::create(sandbox_environment(dir.path()));
    ASSERT_TRUE(drain_until(*app, [&] { return app->phase() == Phase::Ready; }));
    state(*app).release = sample_release();
    // Timed repaints while a worker is outstanding, whatever the frame drained.
    for (Phase p : {Phase::Loading, Phase::Installing}) {
        state(*app).phase = p;
        EXPECT_EQ(app->drain(), kWorkRepaint);
    }

    app->apply(Progress{.stage = Progress::Stage::verifying});
    app->apply(Progress{.stage = Progress::Stage::installing,
                        .folder = "/x",
                        .folder_index = 0,
                        .folder_count = 2});
    app->apply(Progress{.stage = Progress::Stage::installing,
                        .folder = "/y",
                        .folder_index = 1,
                        .folder_count = 2});
    app->apply(finished_with({"a", "b"}));
    EXPECT_EQ(app->drain(), std::nullopt);  // the drain left Done behind: no timed repaint
    EXPECT_EQ(app->phase(), Phase::Done);
    EXPECT_EQ(app->progress_text(), "正在安装到 /y…");
    EXPECT_EQ(app->progress(), 0.925f);
    EXPECT_EQ(app->result_lines(), (std::vector<std::string>{"a", "b"}));
    state(*app).phase = Phase::Ready;
    EXPECT_EQ(app->drain(), std::nullopt);

    // A download of no declared size makes the progress indeterminate; a failure keeps the last
    // values.
    state(*app).phase = Phase::Installing;
    app->apply(Progress{.stage = Progress::Stage::downloading, .version = "3.2.0"});
    app->apply(failed_with("下载失败：服务器返回 HTTP 404"));
    app->drain();
    EXPECT_EQ(app->phase(), Phase::Ready);
    EXPECT_EQ(app->install_error(), "下载失败：服务器返回 HTTP 404");
    EXPECT_EQ(app->progress_text(), "正在下载 Korva 3.2.0…");
    EXPECT_FALSE(app->progress().has_value());
    EXPECT_EQ(app->result_lines(), (std::vector<std::string>{"a", "b"}));

    // A release arriving replaces the old one and leaves a message alone, and the other way round.
    state(*app).release_error = "old";
    Release newer = sample_release();
    newer.version = "4.0.0";
    app->apply(ReleaseLoaded{newer});
    app->drain();
    EXPECT_EQ(app->release()->version, "4.0.0");
    EXPECT_EQ(app->release_error(), "old");
}

TEST(InstallerApp, DestinationsAreSelectedVersionsThenHandPickedFoldersDuplicatesKept) {
    TempDir dir;
    auto app = InstallerApp::create(sandbox_environment(dir.path()));
    auto target = [](std::uint32_t year, std::optional<std::string> version) {
        SketchUpInstall s;
        s.year = year;
        s.plugins_dir = "/h/SketchUp " + std::to_string(year) + "/Plugins";
        s.installed_version = std::move(version);
        return Target{s, true};
    };
    state(*app).targets = {target(2024, "1.0"), target(2023, std::nullopt), target(2022, "0.9")};
    state(*app).targets[1].selected = false;
    state(*app).manual_dirs = {"/h/SketchUp 2024/Plugins", "/elsewhere/Plugins"};
    EXPECT_EQ(
        plugins_dirs(app->destinations()),
        (std::vector<std::filesystem::path>{"/h/SketchUp 2024/Plugins", "/h/SketchUp 2022/Plugins",
                                            "/h/SketchUp 2024/Plugins", "/elsewhere/Plugins"}));
    EXPECT_EQ(installed_versions(app->destinations()),
              (std::vector<std::optional<std::string>>{"1.0", "0.9", std::nullopt, std::nullopt}));
}

TEST(InstallerApp, StartInstallNeedsAReleaseAndADestination) {
    TempDir dir;
    auto app = InstallerApp::create(sandbox_environment(dir.path()));
    ASSERT_TRUE(drain_until(*app, [&] { return app->phase() == Phase::Ready; }));
    state(*app).install_error = "earlier";
    state(*app).progress_text = "earlier";

    state(*app).manual_dirs = {dir / "Plugins"};
    app->start_install();  // no release
    EXPECT_EQ(app->phase(), Phase::Ready);
    EXPECT_EQ(app->install_error(), "earlier");

    state(*app).release = sample_release();
    state(*app).manual_dirs.clear();
    app->start_install();  // no destination
    EXPECT_EQ(app->phase(), Phase::Ready);
    EXPECT_EQ(app->progress_text(), "earlier");

    // The same rules as the install button's: SketchUp running refuses too.
    state(*app).manual_dirs = {dir / "Plugins"};
    state(*app).sketchup_open = true;
    EXPECT_EQ(app->install_hint(), "请先退出 SketchUp");
    app->start_install();
    EXPECT_EQ(app->phase(), Phase::Ready);
    EXPECT_EQ(app->progress_text(), "earlier");
    state(*app).sketchup_open = false;
    EXPECT_EQ(app->install_hint(), std::nullopt);

    state(*app).result_lines = {"old"};
    app->start_install();
    EXPECT_EQ(app->phase(), Phase::Installing);
    EXPECT_EQ(app->progress_text(), "准备下载…");
    EXPECT_EQ(app->progress(), 0.0f);
    EXPECT_FALSE(app->install_error().has_value());
    EXPECT_TRUE(app->result_lines().empty());

    // The package host is unreachable: the run fails and keeps its last progress values.
    ASSERT_TRUE(drain_until(*app, [&] { return app->phase() == Phase::Ready; }));
    ASSERT_TRUE(app->install_error().has_value());
    EXPECT_TRUE(app->install_error()->starts_with("下载失败：")) << *app->install_error();
    EXPECT_EQ(app->progress_text(), "正在下载 Korva 3.2.0…");
    EXPECT_EQ(app->progress(), 0.0f);
}

// SketchUp started after the window looked: the install click finds it on the worker, before the
// run touches anything, and the window goes back to its working view with the warning.
TEST(InstallerApp, InstallRefusedWhenSketchUpWasStartedSinceTheLastCheck) {
    TempDir dir;
    auto app = InstallerApp::create(sandbox_environment(dir.path()));
    ASSERT_TRUE(drain_until(*app, [&] { return app->phase() == Phase::Ready; }));
    ASSERT_FALSE(app->sketchup_open());
    state(*app).release = sample_release();
    state(*app).manual_dirs = {dir / "picked" / "Plugins"};
    state(*app).install_error = "earlier";

    // A pgrep that answers only once the test lets it: start_install must not wait for it.
    const auto gate = dir / "gate";
    write_file(dir / "pgrep", "#!/bin/sh\nfor i in $(seq 200); do [ -e '" + gate.string() +
                                  "' ] && { echo 4242; exit 0; }; sleep 0.05; done\nexit 1\n");
    app->start_install();
    EXPECT_EQ(app->phase(), Phase::Installing);
    EXPECT_TRUE(app->checking_running());
    EXPECT_EQ(app->drain(), kWorkRepaint);
    EXPECT_FALSE(app->sketchup_open());
    write_file(gate, "");

    ASSERT_TRUE(drain_until(*app, [&] { return app->phase() == Phase::Ready; }));
    EXPECT_TRUE(app->sketchup_open());
    EXPECT_FALSE(app->checking_running());
    EXPECT_EQ(app->install_hint(), "请先退出 SketchUp");
    EXPECT_FALSE(app->install_error() || app->install_notice());
    EXPECT_TRUE(app->result_lines().empty());
    // Nothing downloaded (the working folder is the run's first step) and nothing written.
    EXPECT_FALSE(std::filesystem::exists(dir / "tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "picked"));
    // The refused run's own end changes nothing that the refusal showed.
    std::this_thread::sleep_for(200ms);
    app->drain();
    EXPECT_EQ(app->phase(), Phase::Ready);
    EXPECT_TRUE(app->sketchup_open());
    EXPECT_FALSE(app->install_error() || app->install_notice());
    EXPECT_TRUE(app->result_lines().empty());

    // Quit again: the check lets the run go on to the download, which fails here.
    write_file(dir / "pgrep", "#!/bin/sh\nexit 1\n");
    app->recheck_running();
    ASSERT_FALSE(app->sketchup_open());
    app->start_install();
    ASSERT_TRUE(drain_until(*app, [&] { return app->phase() == Phase::Ready; }));
    EXPECT_FALSE(app->sketchup_open());
    ASSERT_TRUE(app->install_error().has_value());
    EXPECT_TRUE(app->install_error()->starts_with("下载失败：")) << *app->install_error();
}
