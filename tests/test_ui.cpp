/*
 * Draws the installer's window through a test driver and checks what each frame recorded: the
 * texts of header, body and footer, their style and place, the focus, and what the frame asks of
 * the run loop. The FrameView fixture owns the application object, the driver and the played
 * folder picker and opener. Tests bring the application into a situation by writing its state, by
 * applying worker messages, or by clicks and keys, then read the record of a frame. Within a frame
 * the header and footer are drawn before the body, so a change made by a click in the body reaches
 * them one frame later. Many tests therefore check the click's frame and the next one separately.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/app.hpp"
#include "base/paths.hpp"
#include "support/app_state.hpp"
#include "support/gui_driver.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "ui/frame.hpp"
#include "ui/kit/accessible.hpp"
#include "ui/kit/fonts.hpp"
#include "ui/kit/record.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

using namespace engine;
using namespace app;

namespace {

namespace fs = std::filesystem;
using testing_support::GuiDriver;
using testing_support::TempDir;
using widgets::Kind;
using Texts = std::vector<std::string>;

// The spaces are part of the button's drawn text, so lookups in a record need them. The accessible
// tree names the same button without them.
const std::string kInstall = "  开始安装  ";
const widgets::Rgb kRed{255, 0, 0};
const widgets::Rgb kOrange{255, 143, 0};
const widgets::Rgb kWeak = widgets::kWeakColour;

// A detected version for the state alone: the paths under /Users/ann are made up, so tests that
// read the disk again lose this row. Pass nullopt as version for a SketchUp without Korva.
SketchUpInstall sketchup(std::uint32_t year, std::optional<std::string> version = "3.1.0") {
    SketchUpInstall found;
    found.year = year;
    found.plugins_dir = "/Users/ann/Library/Application Support/SketchUp " + std::to_string(year) +
                        "/SketchUp/Plugins";
    found.app_path = "/Applications/SketchUp " + std::to_string(year) + "/SketchUp.app";
    found.installed_version = std::move(version);
    return found;
}

// A release whose package cannot be fetched: the tests expect nothing to listen on port 1, so a
// run that gets as far as the download fails. An empty notes string means a release without notes.
Release release(std::string version = "3.2.0", std::string notes = "修复若干问题") {
    Release r;
    r.version = std::move(version);
    r.file_name = "korva.rbz";
    r.size = 1234;
    r.sha256 = std::string(64, 'a');
    r.download_url = "https://127.0.0.1:1/korva.rbz";
    r.notes = std::move(notes);
    return r;
}

// The real application object against a release service that cannot be reached, with a
// temporary home, a pgrep of our own, and a folder picker and opener that the test plays.
class FrameView : public ::testing::Test {
  public:
    void SetUp() override {
        Environment env = testing_support::sandbox_environment(home.path());
        // The title of each request is kept, so a test can tell whether a dialog was asked for at
        // all. With no pick queued the answer is nullopt, the same as a cancelled dialog.
        env.pick_folder = [this](const std::string& title) {
            picker_titles.push_back(title);
            auto next = picks.empty() ? std::nullopt : picks.front();
            if (!picks.empty()) {
                picks.pop_front();
            }
            return next;
        };
        env.open = [this](const std::string& target) { opened.push_back(target); };
        env.help_url = "https://help.korva.example/";
        app = InstallerApp::create(std::move(env));
        // The release query started by create fails at once; let it land before the test sets
        // the state it wants.
        wait_until([&] { return app->release_error().has_value(); });
        // From here on a test starts in a known state: loading, no error, and one ticked 2024 row.
        // The wait above matters, since the late failure of the first query would otherwise
        // overwrite what a test sets.
        state(*app).release_error.reset();
        state(*app).phase = Phase::Loading;
        state(*app).targets = {Target{sketchup(2024), true}};
    }

    // Changes what the sandbox's process check reports. The application's own sketchup_open does
    // not follow until it checks again, which lets a test start SketchUp behind the window's back.
    void set_running(bool running) { testing_support::set_sketchup_running(home.path(), running); }

    // Applies worker messages until the condition holds, for at most 1000 pauses of 10 ms, about
    // ten seconds. The second look at done() avoids a pause after the message that settled it. The
    // assertion returns from this helper alone: the calling test runs on after a failure.
    void wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            app->drain();
            if (!done()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_TRUE(done());
    }

    // Writes the fields directly instead of applying a ReleaseLoaded message, so the ticks of the
    // rows stay as the test set them. A test of what arrival itself changes has to apply the
    // message.
    void ready(Release r = release()) {
        state(*app).release = std::move(r);
        state(*app).phase = Phase::Ready;
    }

    // Frames until the auto-sized panels have found their heights.
    widgets::Record settle() {
        // The first two records are dropped because their layout may still be moving. After the
        // call, requests holds what the third frame asked for.
        gui.frame(draw);
        gui.frame(draw);
        return gui.frame(draw);
    }

    // The index chooses among controls with the same text, counted from 0: click("移除", 1) presses
    // the second remove button. The record returned is that of the frame in which the click takes
    // effect.
    widgets::Record click(std::string_view text, std::size_t index = 0) {
        return gui.click(text, draw, index);
    }

    // Members are destroyed in reverse order, so home, declared first, outlives the application
    // that works in it.
    TempDir home;
    GuiDriver gui;
    std::unique_ptr<InstallerApp> app;
    std::deque<std::optional<fs::path>> picks;
    Texts picker_titles;
    Texts opened;
    // Overwritten by each frame drawn through draw or draw_only, so check it before drawing the
    // next one.
    ui::FrameRequests requests;
    // What the run loop does every frame: drain the messages, then draw.
    GuiDriver::Draw draw = [this] {
        app->drain();
        requests = ui::draw_frame(*app);
    };
    // A frame drawn before any worker message is applied.
    GuiDriver::Draw draw_only = [this] { requests = ui::draw_frame(*app); };
};

const std::string kDir2024 =
    "/Users/ann/Library/Application Support/SketchUp 2024/SketchUp/Plugins";
// The body's texts, in drawing order, for the one 2024 row that SetUp creates. Situations add
// their own texts before or after this list.
const Texts kTargets = {"选择要安装到哪些 SketchUp", "SketchUp 2024", "已安装 Korva 3.1.0",
                        kDir2024, "手动指定插件目录…"};
const std::string kWarning =
    "检测到 SketchUp 正在运行。安装前请先完全退出 SketchUp，否则文件可能替换失败。";

// Joins two lists and keeps their order. The first is taken by value and extended, so constants
// such as kTargets are not changed.
Texts operator+(Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(FrameView, ShowsEachSituationInHeaderBodyAndFooter) {
    const struct {
        const char* name;
        std::function<void(InstallerApp&)> set;
        Texts header;
        Texts body;
        Texts footer;
        // Also the expected value of requests.animate: the installing situations have a known
        // progress and so draw a bar, which leaves the header's spinner as the one thing that
        // moves.
        bool header_spinner;
    } situations[] = {
        {"waiting for the release",
         [](InstallerApp&) {},
         {"Korva 安装程序", "正在查询最新版本…"},
         kTargets,
         {kInstall, "等待版本信息…"},
         true},
        {"release query failed",
         [](InstallerApp& a) {
             state(a).release_error = "无法连接到版本服务：连接被拒绝";
             state(a).phase = Phase::Ready;
         },
         {"Korva 安装程序", "无法获取版本信息"},
         Texts{"无法连接到版本服务：连接被拒绝", "重试"} + kTargets,
         {kInstall, "等待版本信息…"},
         false},
        {"ready",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Ready;
         },
         {"Korva 安装程序", "当前版本 3.2.0", "修复若干问题"},
         kTargets,
         {kInstall},
         false},
        {"SketchUp running",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Ready;
             state(a).sketchup_open = true;
         },
         {"Korva 安装程序", "当前版本 3.2.0", "修复若干问题"},
         kTargets + Texts{kWarning, "我已关闭，重新检测"},
         {kInstall, "请先退出 SketchUp"},
         false},
        {"installing",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Installing;
             state(a).progress_text = "正在下载 Korva 3.2.0… 1.5 MB / 5.0 MB";
             // A known progress gives a bar. Its percentage is not among the footer's expected
             // texts, which hold the progress text and the cancel button.
             state(a).progress = 0.3f;
         },
         {"Korva 安装程序", "当前版本 3.2.0", "修复若干问题"},
         kTargets,
         {"正在下载 Korva 3.2.0… 1.5 MB / 5.0 MB", "取消"},
         false},
        {"installing while SketchUp runs",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Installing;
             state(a).progress_text = "准备下载…";
             state(a).progress = 0.0f;
             state(a).sketchup_open = true;
         },
         {"Korva 安装程序", "当前版本 3.2.0", "修复若干问题"},
         kTargets + Texts{kWarning, "我已关闭，重新检测"},
         {"准备下载…", "取消"},
         false},
        {"install succeeded",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Done;
             state(a).result_lines = {kDir2024 + "：由 3.1.0 升级到 3.2.0，写入 12 个文件"};
         },
         {"Korva 安装程序", "当前版本 3.2.0", "修复若干问题"},
         {"安装完成", "· " + kDir2024 + "：由 3.1.0 升级到 3.2.0，写入 12 个文件",
          "接下来：打开 SketchUp，在菜单栏或工具栏里就能看到 Korva。",
          "首次使用需要登录 Korva 账号。", "打开插件目录", "查看帮助文档"},
         {"完成", "再装一次"},
         false},
        {"install failed",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Ready;
             state(a).install_error = "安装包校验失败，已丢弃。";
         },
         {"Korva 安装程序", "当前版本 3.2.0", "修复若干问题"},
         Texts{"安装失败", "安装包校验失败，已丢弃。"} + kTargets,
         {kInstall},
         false},
    };
    for (const auto& s : situations) {
        SCOPED_TRACE(s.name);
        // The situations share one application, so the fields they set are put back first. A
        // failure message left by one would otherwise appear in the body of the next.
        // progress_text can stay, since it shows in the progress row alone.
        state(*app).release.reset();
        state(*app).release_error.reset();
        state(*app).install_error.reset();
        state(*app).result_lines.clear();
        state(*app).sketchup_open = false;
        state(*app).phase = Phase::Loading;
        s.set(*app);
        const auto record = settle();
        // Whole lists are compared, so a text that is missing, surplus or out of order fails as
        // well as a wrong one.
        EXPECT_EQ(record.texts_in("header"), s.header);
        EXPECT_EQ(record.texts_in("body"), s.body);
        EXPECT_EQ(record.texts_in("footer"), s.footer);
        int header_spinners = 0;
        for (const auto* item : record.in_area("header")) {
            header_spinners += item->kind == Kind::Spinner ? 1 : 0;
        }
        EXPECT_EQ(header_spinners, s.header_spinner ? 1 : 0);
        EXPECT_EQ(requests.animate, s.header_spinner);
        EXPECT_FALSE(requests.close);
    }
}

TEST_F(FrameView, DrawsEachTextInItsStyle) {
    const struct {
        const char* name;
        std::function<void(InstallerApp&)> set;
        std::string text;
        float size;
        widgets::Rgb colour;
        Kind kind;
    } cases[] = {
        {"title", [](InstallerApp&) {}, "Korva 安装程序", 18, widgets::kStrongColour,
         Kind::Heading},
        {"hint", [](InstallerApp&) {}, "等待版本信息…", 13, kWeak, Kind::Label},
        {"install button", [](InstallerApp&) {}, kInstall, 15, widgets::kNormalColour,
         Kind::Button},
        {"section title", [](InstallerApp&) {}, "选择要安装到哪些 SketchUp", 13,
         widgets::kStrongColour, Kind::Label},
        {"year", [](InstallerApp&) {}, "SketchUp 2024", 13, widgets::kStrongColour, Kind::Label},
        {"status", [](InstallerApp&) {}, "已安装 Korva 3.1.0", 12, kWeak, Kind::Label},
        {"plugins folder", [](InstallerApp&) {}, kDir2024, 11, kWeak, Kind::Label},
        {"release unavailable", [](InstallerApp& a) { state(a).release_error = "连接失败"; },
         "无法获取版本信息", 13, kRed, Kind::Label},
        {"release message", [](InstallerApp& a) { state(a).release_error = "连接失败"; },
         "连接失败", 13, kRed, Kind::Label},
        {"version", [](InstallerApp& a) { state(a).release = release(); }, "当前版本 3.2.0", 13,
         widgets::kNormalColour, Kind::Label},
        {"notes", [](InstallerApp& a) { state(a).release = release(); }, "修复若干问题", 13, kWeak,
         Kind::Label},
        {"install failed", [](InstallerApp& a) { state(a).install_error = "磁盘已满"; }, "安装失败",
         13, kRed, Kind::Label},
        {"install message", [](InstallerApp& a) { state(a).install_error = "磁盘已满"; },
         "磁盘已满", 13, widgets::kNormalColour, Kind::Label},
        {"running warning", [](InstallerApp& a) { state(a).sketchup_open = true; }, kWarning, 13,
         kOrange, Kind::Label},
        {"done heading",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Done;
         },
         "安装完成", 18, widgets::kStrongColour, Kind::Label},
        {"manual folder",
         [](InstallerApp& a) { state(a).manual_dirs = {"/Volumes/外置盘/Plugins"}; },
         "/Volumes/外置盘/Plugins", 11, kWeak, Kind::Label},
        {"remove", [](InstallerApp& a) { state(a).manual_dirs = {"/Volumes/外置盘/Plugins"}; },
         "移除", 13, widgets::kNormalColour, Kind::SmallButton},
        {"newer than the release", [](InstallerApp& a) { state(a).release = release("3.0.0"); },
         "比最新版本 3.0.0 新，安装将降级", 12, kOrange, Kind::Label},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state(*app).release.reset();
        state(*app).release_error.reset();
        state(*app).install_error.reset();
        state(*app).manual_dirs.clear();
        state(*app).sketchup_open = false;
        // Ready rather than Loading is the base here. With no release in it the footer still shows
        // the waiting hint, and a release error shows in the header instead of the spinner.
        state(*app).phase = Phase::Ready;
        c.set(*app);
        const auto record = settle();
        // The text is looked up in the whole frame, not in one area, so each case needs a text
        // that appears once or looks the same wherever it stands.
        const auto* drawn = record.find(c.text);
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->kind, c.kind);
        EXPECT_FLOAT_EQ(drawn->size, c.size);
        // The colour is compared for headings and labels. In the rows for buttons the colour
        // column is filled in but has no effect.
        if (c.kind != Kind::Button && c.kind != Kind::SmallButton) {
            EXPECT_EQ(drawn->colour, c.colour);
        }
    }
}

TEST_F(FrameView, ReleaseRowShowsTheVersionAsReceivedAndNotesOnlyWhenPresent) {
    const struct {
        Release release;
        Texts header;
        // The upright line stands between version and notes, so it is expected exactly when there
        // are notes. The empty version keeps its label with a trailing space, and notes with a
        // line break stay one text.
        int separators;
    } cases[] = {
        {release("3.2.0", "修复若干问题"), {"Korva 安装程序", "当前版本 3.2.0", "修复若干问题"}, 1},
        {release("3.2.0", ""), {"Korva 安装程序", "当前版本 3.2.0"}, 0},
        {release("", ""), {"Korva 安装程序", "当前版本 "}, 0},
        {release("4.0.0-beta", "第一行\n第二行"),
         {"Korva 安装程序", "当前版本 4.0.0-beta", "第一行\n第二行"},
         1},
    };
    for (const auto& c : cases) {
        ready(c.release);
        const auto record = settle();
        EXPECT_EQ(record.texts_in("header"), c.header);
        int separators = 0;
        for (const auto* item : record.in_area("header")) {
            if (item->kind == Kind::Separator) {
                ++separators;
                EXPECT_TRUE(item->vertical);
            }
        }
        EXPECT_EQ(separators, c.separators);
        // An empty version still counts as a release for the install button.
        EXPECT_TRUE(record.find(kInstall)->enabled);
    }
}

TEST_F(FrameView, InstallButtonHintFollowsTheFirstRuleThatHolds) {
    const struct {
        bool has_release;
        bool has_destination;
        bool running;
        // All eight combinations are listed. The release comes first, then the destination, then
        // the running SketchUp: with a release, no destination and SketchUp open, the hint asks
        // for a destination. No value means no hint and an enabled button.
        std::optional<std::string> hint;
    } cases[] = {
        {false, false, false, "等待版本信息…"},
        {false, false, true, "等待版本信息…"},
        {false, true, false, "等待版本信息…"},
        {false, true, true, "等待版本信息…"},
        {true, false, false, "请先选择至少一个安装目标"},
        {true, false, true, "请先选择至少一个安装目标"},
        {true, true, true, "请先退出 SketchUp"},
        {true, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.has_release << c.has_destination << c.running);
        state(*app).phase = Phase::Ready;
        state(*app).release = c.has_release ? std::optional(release()) : std::nullopt;
        // This row is the single possible destination, as no folder was picked by hand, so its
        // tick alone decides whether there is one.
        state(*app).targets[0].selected = c.has_destination;
        state(*app).sketchup_open = c.running;
        const auto record = settle();
        const Texts expected = c.hint ? Texts{kInstall, *c.hint} : Texts{kInstall};
        EXPECT_EQ(record.texts_in("footer"), expected);
        EXPECT_EQ(record.find(kInstall)->enabled, !c.hint.has_value());
        if (c.hint) {
            EXPECT_EQ(record.find(*c.hint)->colour, kWeak);
            // The hint has to start to the right of the button's right edge, not merely follow it
            // in drawing order.
            EXPECT_GT(record.find(*c.hint)->x0, record.find(kInstall)->x1);
        }
    }
}

TEST_F(FrameView, AHandPickedFolderAloneIsADestination) {
    ready();
    // Without detected versions the body explains that none was found and points to the manual
    // choice. Both lines disappear once a folder has been picked, as the last comparison shows.
    state(*app).targets.clear();
    auto record = settle();
    EXPECT_EQ(record.texts_in("footer"), (Texts{kInstall, "请先选择至少一个安装目标"}));
    EXPECT_EQ(record.texts_in("body"),
              (Texts{"选择要安装到哪些 SketchUp", "没有检测到已安装的 SketchUp。",
                     "如果 SketchUp 装在非默认位置，可以手动指定它的插件目录（Plugins）。",
                     "手动指定插件目录…"}));

    picks = {home / "picked" / "Plugins"};
    record = click("手动指定插件目录…");
    EXPECT_EQ(picker_titles, Texts{"选择 SketchUp 的 Plugins 目录"});
    // Added while the body was drawn, after the footer: the footer follows from the next frame.
    EXPECT_EQ(record.texts_in("footer"), (Texts{kInstall, "请先选择至少一个安装目标"}));
    record = gui.frame(draw);
    EXPECT_EQ(record.texts_in("footer"), Texts{kInstall});
    EXPECT_TRUE(record.find(kInstall)->enabled);
    EXPECT_EQ(record.texts_in("body"),
              (Texts{"选择要安装到哪些 SketchUp", "· 手动指定：",
                     (home / "picked" / "Plugins").string(), "移除", "手动指定插件目录…"}));
}

TEST_F(FrameView, ClicksInTheBodyReachTheFooterFromTheNextFrame) {
    const struct {
        const char* name;
        bool running;
        Texts footer_before;
        Texts footer_after;
        // Performs the click and returns the record of its frame, in which the footer must still
        // be the old one. It gets the fixture so that it can change the process check right before
        // the click.
        std::function<widgets::Record(FrameView&)> act;
    } cases[] = {
        {"re-check finds SketchUp closed",
         true,
         {kInstall, "请先退出 SketchUp"},
         {kInstall},
         [](FrameView& w) {
             w.set_running(false);
             return w.click("我已关闭，重新检测");
         }},
        {"re-check finds SketchUp still running",
         true,
         {kInstall, "请先退出 SketchUp"},
         {kInstall, "请先退出 SketchUp"},
         [](FrameView& w) {
             w.set_running(true);
             return w.click("我已关闭，重新检测");
         }},
        {"the only row unticked",
         false,
         {kInstall},
         {kInstall, "请先选择至少一个安装目标"},
         [](FrameView& w) {
             // A checkbox has no text to look for, so it is clicked at the place where the last
             // frame drew it.
             return w.gui.click_at(*w.gui.last().of_kind(Kind::Checkbox)[0], w.draw);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ready();
        // Set again for each case, because the case that unticks the row changes the application
        // all of them share.
        state(*app).targets[0].selected = true;
        state(*app).sketchup_open = c.running;
        settle();
        const auto clicked = c.act(*this);
        EXPECT_EQ(clicked.texts_in("footer"), c.footer_before);
        const auto next = gui.frame(draw);
        EXPECT_EQ(next.texts_in("footer"), c.footer_after);
        // One text in the footer means the button without a hint, and that is when it has to be
        // enabled.
        EXPECT_EQ(next.find(kInstall)->enabled, c.footer_after.size() == 1);
        EXPECT_EQ(next.find(kWarning) != nullptr, app->sketchup_open());
    }
}

TEST_F(FrameView, InstallClickKeepsTheInstallRowForItsFrameAndClearsTheFailureBlockAtOnce) {
    ready();
    state(*app).install_error = "上一次的失败";
    auto record = settle();
    ASSERT_NE(record.find("安装失败"), nullptr);

    record = click(kInstall);
    EXPECT_EQ(app->phase(), Phase::Installing);
    EXPECT_EQ(record.texts_in("footer"), Texts{kInstall});
    // The footer started the run before the body was drawn.
    EXPECT_EQ(record.find("安装失败"), nullptr);
    EXPECT_EQ(record.find("上一次的失败"), nullptr);
    // The body of the click's frame already belongs to the run, so its rows are locked at once
    // although the footer still shows the install row.
    EXPECT_FALSE(record.of_kind(Kind::Checkbox)[0]->enabled);

    // Frames before the run's running check has answered keep the install row, disabled; the
    // first frame after it, before any progress of the run, shows the progress row.
    record = gui.frame(draw_only);
    EXPECT_EQ(record.texts_in("footer"), Texts{kInstall});
    EXPECT_FALSE(record.find(kInstall)->enabled);
    // The answer is applied by hand, so the order is fixed: draw_only leaves the worker's own
    // messages in the queue, and no progress can slip in before the next frame is checked.
    app->apply(RunningChecked{false});
    record = gui.frame(draw_only);
    EXPECT_EQ(record.texts_in("footer"), (Texts{"准备下载…", "取消"}));
    EXPECT_EQ(record.find(kInstall), nullptr);
    EXPECT_EQ(record.of_kind(Kind::ProgressBar).size(), 1u);
    // The package host cannot be reached: the run fails and the install row comes back.
    wait_until([&] { return app->phase() == Phase::Ready; });
    record = settle();
    // After the run the rows are read again, from this test's empty home: the hint asks for one.
    EXPECT_EQ(record.texts_in("footer"), (Texts{kInstall, "请先选择至少一个安装目标"}));
    EXPECT_NE(record.find("安装失败"), nullptr);
    // Checked before the message is read, since dereferencing an empty optional in the next line
    // would be undefined.
    ASSERT_TRUE(app->install_error());
    EXPECT_NE(record.find(*app->install_error()), nullptr);
}

TEST_F(FrameView, InstallRefusedBySketchUpStartedMeanwhileShowsTheWarningAndNoProgressRow) {
    ready();
    settle();
    // Has to come after settle and before the click. The application still believes SketchUp is
    // closed, so the button is enabled, and it is the run's own check that finds it running.
    set_running(true);  // started after the window looked
    auto record = click(kInstall);
    ASSERT_EQ(app->phase(), Phase::Installing);
    // Until the run's running check answers, the footer keeps its row, the button disabled.
    record = gui.frame(draw_only);
    EXPECT_EQ(record.texts_in("footer"), Texts{kInstall});
    EXPECT_FALSE(record.find(kInstall)->enabled);
    EXPECT_TRUE(record.of_kind(Kind::ProgressBar).empty());
    EXPECT_EQ(record.find("取消"), nullptr);

    // Waiting for the end of the check rather than for a phase shows that the check itself ended
    // the run. After it the warning is in the body and the rows can be edited again.
    wait_until([&] { return !app->checking_running(); });
    record = settle();
    EXPECT_EQ(app->phase(), Phase::Ready);
    EXPECT_EQ(record.texts_in("footer"), (Texts{kInstall, "请先退出 SketchUp"}));
    EXPECT_FALSE(record.find(kInstall)->enabled);
    EXPECT_NE(record.find(kWarning), nullptr);
    EXPECT_TRUE(record.of_kind(Kind::Checkbox)[0]->enabled);
}

TEST_F(FrameView, RetryShowsTheSpinnerFromTheNextFrameAndCannotRunTwice) {
    state(*app).release_error = "第一次失败";
    state(*app).phase = Phase::Ready;
    auto record = settle();
    ASSERT_NE(record.find("重试"), nullptr);

    record = click("重试");
    // The click changes the state at once, but the header of that frame was already drawn. This is
    // why the record is compared with the old texts while the application is already loading.
    EXPECT_EQ(app->phase(), Phase::Loading);
    EXPECT_FALSE(app->release_error());
    // The header of the click frame was drawn before the click.
    EXPECT_EQ(record.texts_in("header"), (Texts{"Korva 安装程序", "无法获取版本信息"}));
    // The next frame, before the answer of the new query arrives, shows the spinner.
    record = gui.frame(draw_only);
    EXPECT_EQ(record.texts_in("header"), (Texts{"Korva 安装程序", "正在查询最新版本…"}));
    EXPECT_EQ(record.of_kind(Kind::Spinner).size(), 1u);
    EXPECT_EQ(record.find("重试"), nullptr);
    // A spinner needs frames without any input, so the frame that shows it has to ask the run loop
    // for the next one.
    EXPECT_TRUE(requests.animate);
    // The new query fails again and brings the block back with the new message.
    wait_until([&] { return app->release_error().has_value(); });
    record = settle();
    EXPECT_EQ(record.texts_in("header"), (Texts{"Korva 安装程序", "无法获取版本信息"}));
    EXPECT_NE(record.find(*app->release_error()), nullptr);
    EXPECT_NE(record.find("重试"), nullptr);
}

TEST_F(FrameView, FinishRowClosesOrReturnsToTheSelection) {
    // Two versions on the disk of the temporary home; the run just put 3.2.0 into 2022 only,
    // since 2024 was unticked.
    const auto plugins = [&](int year) {
        return home / "home" / "Library" / "Application Support" /
               ("SketchUp " + std::to_string(year)) / "SketchUp" / "Plugins";
    };
    const auto install_marker = [&](int year, const std::string& version) {
        // Writes the file from which detection reads the installed version; for 3.1.0 its content
        // is {"plugin_version": "3.1.0"}. Writing it again replaces the version.
        testing_support::write_file(plugins(year) / "Korva" / "release_manifest.json",
                                    R"({"plugin_version": ")" + version + R"("})");
    };
    // The 2024 folder exists without Korva in it, so the version is detected but has no installed
    // version to show.
    fs::create_directories(plugins(2024));
    install_marker(2022, "3.1.0");
    state(*app).targets.clear();
    app->redetect();
    ASSERT_EQ(app->targets().size(), 2u);
    state(*app).targets[0].selected = false;
    // Changed after the rows were read, so the rows in memory still say 3.1.0. If the return to
    // the selection did not read the disk again, the checks at the end would find the old version.
    install_marker(2022, "3.2.0");

    ready();
    state(*app).manual_dirs = {"/Volumes/外置盘/Plugins"};
    state(*app).phase = Phase::Done;
    state(*app).result_lines = {"a", "b"};
    state(*app).progress_text = "正在安装到 b…";
    state(*app).progress = 1.0f;
    settle();

    auto record = click("完成");
    EXPECT_TRUE(requests.close);
    // The request to close lasts for the frame of the click. A later frame without a click must
    // not repeat it.
    gui.frame(draw);
    EXPECT_FALSE(requests.close);

    record = click("再装一次");
    EXPECT_EQ(app->phase(), Phase::Ready);
    EXPECT_TRUE(app->result_lines().empty());
    EXPECT_FALSE(requests.close);
    // The footer of the click frame still held the finish row; the body is the working view.
    EXPECT_EQ(record.texts_in("footer"), (Texts{"完成", "再装一次"}));
    EXPECT_NE(record.find("选择要安装到哪些 SketchUp"), nullptr);
    record = gui.frame(draw);
    EXPECT_EQ(record.texts_in("footer"), Texts{kInstall});
    // The old progress text is still held by the application, as the last check shows, but the
    // working view must not draw it.
    EXPECT_EQ(record.find("正在安装到 b…"), nullptr);
    const auto boxes = record.of_kind(Kind::Checkbox);
    ASSERT_EQ(boxes.size(), 2u);
    // The unticked 2024 row has to stay unticked although the rows were built anew, and the 2022
    // row ticked: reading again refreshes the versions and keeps the selection.
    EXPECT_FALSE(boxes[0]->checked);
    EXPECT_TRUE(boxes[1]->checked);
    // The rows say what is installed now, read again from the disk.
    EXPECT_NE(record.find("已安装 Korva 3.2.0"), nullptr);
    EXPECT_EQ(record.find("已安装 Korva 3.1.0"), nullptr);
    EXPECT_NE(record.find("/Volumes/外置盘/Plugins"), nullptr);
    EXPECT_EQ(app->progress_text(), "正在安装到 b…");
}

// The frame that first shows the done view is laid out completely: the footer stands at the
// finish row's height and place, not at the progress row's of the frame before.
TEST_F(FrameView, TheDoneViewsFirstShownFrameIsLaidOutCompletely) {
    ready();
    state(*app).phase = Phase::Installing;
    state(*app).progress_text = "正在安装到 b…";
    state(*app).progress = 0.9f;
    // Settles the progress row's layout first, so that the change to the done view really alters
    // the footer's height in the next frame.
    settle();
    app->apply(finished_with({"全新安装 Korva 3.2.0 → a"}));
    const auto first = gui.shown_frame(draw);
    ASSERT_EQ(app->phase(), Phase::Done);
    const auto settled = settle();
    // Returns the corners of a text's box so that two frames can be compared in one step. A text
    // that is not found fails the test and gives zeros instead of a null access.
    const auto place = [](const widgets::Record& record, const char* text) {
        const auto* item = record.find(text);
        EXPECT_NE(item, nullptr) << text;
        return item == nullptr ? std::array<float, 4>{}
                               : std::array{item->x0, item->y0, item->x1, item->y1};
    };
    for (const char* text : {"完成", "再装一次", "安装完成", "查看帮助文档"}) {
        EXPECT_EQ(place(first, text), place(settled, text)) << text;
    }
    // A single pass, as the toolkit lays it out by itself, puts the footer a frame behind.
    state(*app).phase = Phase::Installing;
    // Goes back to the progress row's layout. Without it the footer would already have the finish
    // row's height, and the single pass below would not lag.
    settle();
    state(*app).phase = Phase::Done;
    const auto behind = gui.frame(draw);
    // The counterpart of the comparison above: it proves that the change moves the footer at all,
    // so that equal places in the first part mean something.
    EXPECT_NE(place(behind, "完成"), place(settled, "完成"));
}

TEST_F(FrameView, PickingFoldersKeepsOneEntryPerFolder) {
    TempDir disk;
    fs::create_directories(disk / "SketchUp 2020" / "SketchUp" / "Plugins");
    const fs::path plugins = disk / "SketchUp 2020" / "SketchUp" / "Plugins";
    const struct {
        const char* name;
        // Handed to the picker one after the other, a click for each; nullopt is a cancelled
        // dialog.
        std::vector<std::optional<fs::path>> picks;
        // What the list holds after all picks. A version's folder or the SketchUp folder inside it
        // is stored as its Plugins folder, and other spellings of a stored folder add nothing.
        // Since link leads to the folder SketchUp 2020 on the same disk, link/.. is the disk
        // itself, so link/../new/Plugins is new/Plugins.
        std::vector<fs::path> manual_dirs;
    } cases[] = {
        {"the same folder twice", {plugins, plugins}, {plugins}},
        {"with a trailing separator", {plugins, fs::path(plugins.string() + "/")}, {plugins}},
        {"with a doubled separator and a dot",
         {plugins, fs::path(disk.path().string() + "//SketchUp 2020/./SketchUp/Plugins")},
         {plugins}},
        {"two folders for the same Plugins folder",
         {disk / "SketchUp 2020", disk / "SketchUp 2020" / "SketchUp", plugins},
         {plugins}},
        {"cancelled", {std::nullopt}, {}},
        {"two different folders",
         {plugins, disk / "other" / "Plugins"},
         {plugins, disk / "other" / "Plugins"}},
        {"the same folder through a link and through \"..\"",
         {plugins, disk / "link" / "SketchUp" / "Plugins",
          disk / "missing" / ".." / "SketchUp 2020" / "SketchUp" / "Plugins"},
         {plugins}},
        {"a folder not there yet, spelled twice",
         {disk / "new" / "Plugins", disk / "link" / ".." / "new" / "Plugins"},
         {disk / "new" / "Plugins"}},
        {"a detected version's folder", {fs::path(kDir2024)}, {fs::path(kDir2024)}},
    };
    // Has to exist before the first pick that goes through it. The table above just names paths,
    // so it can be built earlier.
    fs::create_directory_symlink(disk / "SketchUp 2020", disk / "link");
    ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state(*app).manual_dirs.clear();
        settle();
        for (const auto& pick : c.picks) {
            picks = {pick};
            click("手动指定插件目录…");
        }
        EXPECT_EQ(app->manual_dirs(), c.manual_dirs);
        // The picker took every queued answer, so a list without a second entry comes from
        // recognising the folder and not from a dialog that never opened.
        EXPECT_TRUE(picks.empty());
    }
    // A detected version's folder picked by hand stands twice in the destinations.
    EXPECT_EQ(plugins_dirs(app->destinations()), (std::vector<fs::path>{kDir2024, kDir2024}));
}

TEST_F(FrameView, FailureBlockListsTheFoldersFinishedBeforeTheFailureAboveItsMessage) {
    ready();
    state(*app).phase = Phase::Installing;
    settle();
    app->apply(failed_with("磁盘已满", {"/a/Plugins：由 3.1.0 升级到 3.2.0，写入 4 个文件",
                                        "/b/Plugins：全新安装 3.2.0，写入 4 个文件"}));
    const auto record = settle();
    ASSERT_EQ(app->phase(), Phase::Ready);
    const Texts body = record.texts_in("body");
    // The position of a text in the body, or the body's size when it is missing. The assertion on
    // the heading has to come first: with a missing heading the positions after it would mean
    // nothing.
    const auto at = [&](std::string_view text) {
        return std::ranges::find(body, text) - body.begin();
    };
    const auto heading = at("安装失败");
    ASSERT_LT(heading, std::ssize(body));
    EXPECT_EQ(at("· /a/Plugins：由 3.1.0 升级到 3.2.0，写入 4 个文件"), heading + 1);
    EXPECT_EQ(at("· /b/Plugins：全新安装 3.2.0，写入 4 个文件"), heading + 2);
    // The message comes right after the finished folders: with the heading at position n, the
    // folders stand at n + 1 and n + 2 and the message at n + 3.
    EXPECT_EQ(at("磁盘已满"), heading + 3);

    // The next run starts with neither the message nor the lines. (The rows were read again
    // from this test's empty home; a row of its own makes the run possible.)
    state(*app).targets = {Target{sketchup(2024), true}};
    settle();
    click(kInstall);
    // The list is emptied by the click itself, before the worker has answered. The frame after it
    // is drawn without draining, so a new result cannot affect the check.
    EXPECT_TRUE(app->finished_before_failure().empty());
    EXPECT_EQ(gui.frame(draw_only).find("· /b/Plugins：全新安装 3.2.0，写入 4 个文件"), nullptr);
}

// A run that did not finish names every folder it was given: the failure view the folders done
// before it and those it never came to, the cancel notice the folders that kept the new version.
TEST_F(FrameView, AnUnfinishedRunAccountsForEveryFolder) {
    const std::string a = "/a/Plugins：由 3.1.0 升级到 3.2.0，写入 4 个文件";
    // Builds the destinations a run never came to. Just the folder is filled in, since it is the
    // part the view names.
    const auto untried = [](std::vector<fs::path> folders) {
        std::vector<Destination> out;
        for (auto& folder : folders) {
            out.push_back(Destination{std::move(folder), std::nullopt, std::nullopt});
        }
        return out;
    };
    const auto cancelled = [&] {
        // Starts from a run that finished one folder, then marks it cancelled and adds the folder
        // left over. The view must show the cancel notice and neither the heading of a failure nor
        // the leftover folder.
        engine::Finished done = finished_with({a});
        done.report.cancelled = true;
        done.report.untried = untried({"/b/Plugins"});
        return done;
    };
    const auto stopped_at_failure = [&] {
        engine::Finished done = finished_with({a});
        // An outcome with nothing but a message is a failed folder. It is placed after the
        // finished one, as in a run that stops at its second folder.
        engine::FolderOutcome failed;
        failed.message = "磁盘已满";
        done.report.outcomes.push_back(failed);
        done.report.untried = untried({"/c/Plugins", "/d/Plugins"});
        return done;
    };
    const auto failed_as_a_whole = [&] {
        // Here the run failed before it reached a folder, so there is no outcome at all and both
        // folders are listed as not handled, below the message.
        engine::Finished done = failed_with("下载失败：连接中断");
        done.report.untried = untried({"/a/Plugins", "/b/Plugins"});
        return done;
    };
    const struct {
        const char* name;
        std::function<engine::Finished()> report;
        Texts shown;  // in this order, one after the other
        Texts not_shown;
    } cases[] = {
        {"stopped at a failing folder",
         stopped_at_failure,
         {"安装失败", "· " + a, "磁盘已满", "· 未处理：/c/Plugins", "· 未处理：/d/Plugins"},
         {}},
        {"failed before any folder",
         failed_as_a_whole,
         {"安装失败", "下载失败：连接中断", "· 未处理：/a/Plugins", "· 未处理：/b/Plugins"},
         {}},
        {"cancelled",
         cancelled,
         {"安装已取消：1 个目录已装上新版本，其余目录保持原样。", "· " + a},
         {"· 未处理：/b/Plugins", "安装失败"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ready();
        state(*app).phase = Phase::Installing;
        settle();
        app->apply(c.report());
        const auto record = settle();
        ASSERT_EQ(app->phase(), Phase::Ready);
        const Texts body = record.texts_in("body");
        const auto first = std::ranges::find(body, c.shown.front());
        ASSERT_NE(first, body.end());
        // The length is cut to what is left of the body. If five texts are expected and three
        // remain, three are compared and the test fails, where a fixed length would read past the
        // end.
        EXPECT_EQ(
            Texts(first, first + std::min<std::ptrdiff_t>(std::ssize(c.shown), body.end() - first)),
            c.shown);
        for (const auto& text : c.not_shown) {
            EXPECT_EQ(record.find(text), nullptr) << text;
        }
    }
}

// A version that holds a newer Korva than the release says so under its status and is not
// ticked when the release arrives: installing would lose the newer plug-in. The user may still
// tick it. Equal, older and unknown versions are ticked as ever.
TEST_F(FrameView, AVersionNewerThanTheReleaseWarnsAndStartsUnticked) {
    state(*app).targets = {
        Target{sketchup(2025, "3.3.0"), true}, Target{sketchup(2024, "3.2.0"), true},
        Target{sketchup(2023, "3.1.0"), true}, Target{sketchup(2022, std::nullopt), true}};
    settle();
    // The message is applied instead of calling ready(), because the tick is taken away when the
    // release arrives.
    app->apply(engine::ReleaseLoaded{release("3.2.0")});
    auto record = settle();
    std::vector<bool> ticked;
    for (const auto& target : app->targets()) {
        ticked.push_back(target.selected);
    }
    // Against release 3.2.0 just the installed 3.3.0 loses its tick. The equal 3.2.0, the older
    // 3.1.0 and the version without Korva keep theirs.
    EXPECT_EQ(ticked, (std::vector<bool>{false, true, true, true}));
    const Texts body = record.texts_in("body");
    // Exactly one warning: an installed version equal to the release must not get one.
    EXPECT_EQ(std::ranges::count(body, "比最新版本 3.2.0 新，安装将降级"), 1);
    const auto status = std::ranges::find(body, "已安装 Korva 3.3.0");
    ASSERT_NE(status, body.end());
    EXPECT_EQ(*(status + 1), "比最新版本 3.2.0 新，安装将降级");

    click("SketchUp 2025");
    EXPECT_TRUE(app->targets()[0].selected);
    // Ticked again by hand, the newer version is a real destination and stands first, in the order
    // of the rows.
    EXPECT_EQ(plugins_dirs(app->destinations()).front(), sketchup(2025).plugins_dir);
}

TEST_F(FrameView, AFolderDialogThatCannotBeShownSaysWhyUnderItsButton) {
    const struct {
        // The three cases are a problem without any details, a loader's message shown as it is,
        // and a system error with its number. For the last one the expected text takes strerror's
        // wording at run time, since that depends on the platform.
        platform::FolderPickerProblem problem;
        std::string why;
    } cases[] = {
        {{}, std::string(words::kPickerNoProgramFolder)},
        {{"/opt/korva/korva-folder-dialog.so", "cannot open shared object file"},
         "无法打开目录选择窗口：无法载入 /opt/korva/korva-folder-dialog.so：cannot open shared "
         "object file"},
        // A system error reads as every other does.
        {{"/opt/korva/korva-folder-dialog", "No such file or directory", ENOENT},
         "无法打开目录选择窗口：无法载入 /opt/korva/korva-folder-dialog：文件或文件夹不存在（" +
             std::string(std::strerror(ENOENT)) + ", os error " + std::to_string(ENOENT) + "）"},
    };
    ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        state(*app).manual_dirs.clear();
        // The function refers to the case of this round of the loop, so it has to be replaced
        // before the round ends, as happens below.
        environment(*app).folder_picker_problem = [&] { return std::optional(c.problem); };
        settle();
        // This pick must survive the first click, which opens no dialog. The second click, after
        // the problem is gone, takes the same entry from the queue.
        picks = {fs::path("/Volumes/A/Plugins")};
        click("手动指定插件目录…");
        auto record = settle();
        EXPECT_TRUE(picker_titles.empty()) << "no dialog was asked for";
        EXPECT_TRUE(app->manual_dirs().empty());
        const auto* said = record.find(c.why);
        ASSERT_NE(said, nullptr);
        EXPECT_EQ(said->colour, widgets::kErrorColour);
        // The explanation has to stand below the button it belongs to, which is checked by the
        // upper edges.
        EXPECT_GT(said->y0, record.find("手动指定插件目录…")->y0);

        // With the dialog available again, a pick works and the explanation goes.
        environment(*app).folder_picker_problem = [] {
            return std::optional<platform::FolderPickerProblem>();
        };
        click("手动指定插件目录…");
        record = settle();
        EXPECT_EQ(app->manual_dirs(), std::vector<fs::path>{"/Volumes/A/Plugins"});
        EXPECT_EQ(record.find(c.why), nullptr);
        // Emptied for the next case, whose first check is that no dialog was asked for.
        picker_titles.clear();
    }
}

TEST_F(FrameView, RemoveTakesOutThatFolderOnly) {
    ready();
    state(*app).manual_dirs = {"/Volumes/A/Plugins", "/Volumes/B/Plugins", "/Volumes/C/Plugins"};
    settle();
    // Index 1 is the button of folder B. Removing the middle one shows that neither the first nor
    // the last entry is taken by mistake.
    auto record = click("移除", 1);
    EXPECT_EQ(app->manual_dirs(),
              (std::vector<fs::path>{"/Volumes/A/Plugins", "/Volumes/C/Plugins"}));
    // The rows of the click frame were drawn from the list as the frame began.
    EXPECT_EQ(record.find_all("移除").size(), 3u);
    EXPECT_NE(record.find("/Volumes/C/Plugins"), nullptr);
    record = gui.frame(draw);
    EXPECT_EQ(record.find_all("移除").size(), 2u);
    EXPECT_EQ(record.find("/Volumes/B/Plugins"), nullptr);
}

TEST_F(FrameView, NothingInTheTargetSectionCanBeChangedWhileInstalling) {
    ready();
    state(*app).manual_dirs = {"/Volumes/A/Plugins"};
    state(*app).phase = Phase::Installing;
    state(*app).progress_text = "准备下载…";
    state(*app).progress = 0.0f;
    auto record = settle();
    // During a run the remove button is not drawn at all, while the folder stays listed. The other
    // controls of the section stay in place and are disabled.
    EXPECT_EQ(record.find("移除"), nullptr);
    EXPECT_NE(record.find("/Volumes/A/Plugins"), nullptr);
    EXPECT_FALSE(record.find("手动指定插件目录…")->enabled);
    EXPECT_FALSE(record.of_kind(Kind::Checkbox)[0]->enabled);
    EXPECT_FALSE(record.find("SketchUp 2024")->enabled);
    // The footer's one control is the run's own cancel button.
    for (const auto* item : record.in_area("footer")) {
        EXPECT_NE(item->kind, Kind::Button);
        if (item->kind == Kind::SmallButton) {
            EXPECT_EQ(item->text, "取消");
        }
    }

    // With a pick waiting, a dialog opened by mistake would add a second folder. The empty list of
    // titles and the unchanged count both show that the click did nothing.
    picks = {home / "x" / "Plugins"};
    gui.click_at(*record.of_kind(Kind::Checkbox)[0], draw);
    click("手动指定插件目录…");
    EXPECT_TRUE(app->targets()[0].selected);
    EXPECT_TRUE(picker_titles.empty());
    EXPECT_EQ(app->manual_dirs().size(), 1u);

    // After the run everything is editable again with the same selection.
    state(*app).phase = Phase::Ready;
    record = settle();
    EXPECT_NE(record.find("移除"), nullptr);
    EXPECT_TRUE(record.find("手动指定插件目录…")->enabled);
    EXPECT_TRUE(record.of_kind(Kind::Checkbox)[0]->enabled);
    EXPECT_TRUE(record.of_kind(Kind::Checkbox)[0]->checked);
}

TEST_F(FrameView, OpenPluginsFolderOpensTheFirstDestinationOnly) {
    // The bytes 0xff and 0xfe never occur in UTF-8, while the three after them are a valid
    // character. The path must reach the opener unchanged, without replacement characters or a
    // failed conversion.
    const std::string not_utf8 = "/Volumes/\xff\xfe\xe5\xa4\x96/Plugins";
    const struct {
        const char* name;
        std::vector<bool> selected;
        std::vector<fs::path> manual;
        Texts opened;
    } cases[] = {
        {"the newest selected version",
         {true, true},
         {"/Volumes/A/Plugins"},
         {"/Users/ann/Library/Application Support/SketchUp 2024/SketchUp/Plugins"}},
        {"the newer of the selected",
         {false, true},
         {"/Volumes/A/Plugins"},
         {"/Users/ann/Library/Application Support/SketchUp 2022/SketchUp/Plugins"}},
        {"the first hand-picked folder",
         {false, false},
         {"/Volumes/A/Plugins", "/B/Plugins"},
         {"/Volumes/A/Plugins"}},
        {"a folder whose name is not UTF-8, byte for byte", {false, false}, {not_utf8}, {not_utf8}},
        {"no destination", {false, false}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ready();
        // Listed newest first, as the order of the rows decides which folder counts as the first
        // destination. Hand-picked folders come after the ticked versions.
        state(*app).targets = {Target{sketchup(2024), c.selected[0]},
                               Target{sketchup(2022), c.selected[1]}};
        state(*app).manual_dirs = c.manual;
        state(*app).phase = Phase::Done;
        state(*app).result_lines = {"结果"};
        opened.clear();
        settle();
        click("打开插件目录");
        // The whole list is compared, so opening a second folder fails too. Without any
        // destination the click must open nothing.
        EXPECT_EQ(opened, c.opened);
    }
    opened.clear();
    click("查看帮助文档");
    EXPECT_EQ(opened, Texts{"https://help.korva.example/"});
}

TEST_F(FrameView, ResultLinesAreShownAsReceived) {
    ready();
    state(*app).phase = Phase::Done;
    state(*app).result_lines = {"/Users/ann/插件 目录/Plugins：全新安装 3.2.0，写入 12 个文件",
                                "第二行"};
    const auto record = settle();
    EXPECT_NE(record.find("· /Users/ann/插件 目录/Plugins：全新安装 3.2.0，写入 12 个文件"),
              nullptr);
    EXPECT_NE(record.find("· 第二行"), nullptr);
    // The done view replaces the selection, so its section title must be gone.
    EXPECT_EQ(record.find("选择要安装到哪些 SketchUp"), nullptr);
}

TEST_F(FrameView, ProgressRowShowsTheTruncatedPercentageOrASpinner) {
    const struct {
        // A value from 0 to 1, or none when the share of the work is unknown. 0.85 reads as 85%, a
        // value above 1 is held at 100%, and no value draws a spinner without a percentage.
        std::optional<float> progress;
        std::optional<std::string> bar;
    } cases[] = {
        {0.0f, "0%"}, {0.85f, "85%"}, {1.0f, "100%"}, {1.5f, "100%"}, {std::nullopt, std::nullopt},
    };
    ready();
    state(*app).phase = Phase::Installing;
    state(*app).progress_text = "正在校验安装包完整性…";
    for (const auto& c : cases) {
        state(*app).progress = c.progress;
        const auto record = settle();
        const auto footer = record.in_area("footer");
        const auto bars = record.of_kind(Kind::ProgressBar);
        const auto text = record.find("正在校验安装包完整性…");
        ASSERT_NE(text, nullptr);
        if (c.bar) {
            ASSERT_EQ(bars.size(), 1u);
            EXPECT_EQ(bars[0]->text, *c.bar);
            EXPECT_EQ(bars[0]->area, "footer");
            EXPECT_GT(bars[0]->y0, text->y1);
            // A bar changes when a message arrives, so it needs no frames of its own. The spinner
            // in the other branch has to keep asking for them.
            EXPECT_FALSE(requests.animate);
        } else {
            EXPECT_TRUE(bars.empty());
            const auto spinners = record.of_kind(Kind::Spinner);
            ASSERT_EQ(spinners.size(), 1u);
            EXPECT_EQ(spinners[0]->area, "footer");
            EXPECT_GT(spinners[0]->y0, text->y1);
            EXPECT_TRUE(requests.animate);
        }
    }
}

// 取消 stands at the right end of the progress row, level with the bar's end, wherever the run
// is and however long its text: the text takes the room left of it, breaking into lines there.
TEST_F(FrameView, CancelStaysAtTheRowsEndWhileTheProgressTextChanges) {
    using Stage = words::Progress::Stage;
    // Texts of different length and shape, in the order a run might show them. 9,961,472 of
    // 10,485,760 bytes is 95 percent. The record without a total has no fraction to show.
    const words::Progress records[] = {
        {.stage = Stage::preparing},
        {.stage = Stage::downloading,
         .version = "3.2.0",
         .bytes_done = 0,
         .bytes_total = 10'485'760},
        {.stage = Stage::downloading,
         .version = "3.2.0",
         .bytes_done = 400,
         .bytes_total = 10'485'760},
        {.stage = Stage::downloading,
         .version = "3.2.0",
         .bytes_done = 9'961'472,
         .bytes_total = 10'485'760},
        {.stage = Stage::downloading, .version = "3.2.0", .bytes_done = 1'536},  // no size
        {.stage = Stage::verifying},
        // Wider than the row: the path breaks into lines left of the button.
        {.stage = Stage::installing,
         .folder = kDir2024 + "/" + std::string(60, 'k'),
         .folder_count = 2},
    };
    ready();
    state(*app).phase = Phase::Installing;
    std::optional<widgets::Drawn> first;  // of the first record: one line, with a bar
    // Becomes true once a text took more than one line. The check after the loop uses it, so the
    // test cannot pass without having met the difficult case.
    bool wrapped = false;
    for (const auto& progress : records) {
        const std::string text = words::progress_text(progress);
        SCOPED_TRACE(text);
        state(*app).progress_text = text;
        state(*app).progress = words::progress_fraction(progress);
        const auto record = settle();
        const auto cancel = record.find("取消");
        const auto label = record.find(text);
        ASSERT_NE(cancel, nullptr);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(cancel->kind, Kind::SmallButton);
        EXPECT_EQ(cancel->area, "footer");
        // Beside the text's first line, never over it.
        EXPECT_EQ(cancel->y0, label->y0);
        EXPECT_LT(label->x1, cancel->x0);
        // A label higher than the button by more than one pixel counts as broken into lines. The
        // pixel allows for small differences between a line of text and a button.
        wrapped = wrapped || label->y1 - label->y0 > cancel->y1 - cancel->y0 + 1.0f;
        const auto bars = record.of_kind(Kind::ProgressBar);
        if (!bars.empty()) {
            EXPECT_FLOAT_EQ(cancel->x1, bars[0]->x1);
        }
        if (!first) {
            first = *cancel;
            continue;
        }
        // The first record's button is the reference for all later ones. Both edges are compared,
        // so the button may neither move sideways nor change its width.
        EXPECT_FLOAT_EQ(cancel->x0, first->x0);
        EXPECT_FLOAT_EQ(cancel->x1, first->x1);
        // The footer keeps its height under a text of one line above a bar (a spinner is lower),
        // and the button its height on the screen too.
        if (!bars.empty() && label->y1 - label->y0 <= cancel->y1 - cancel->y0 + 1.0f) {
            EXPECT_FLOAT_EQ(cancel->y0, first->y0);
        }
    }
    EXPECT_TRUE(wrapped) << "no progress text was wider than its room";
}

TEST_F(FrameView, HeaderAndFooterStayInPlaceWhileTheBodyScrolls) {
    ready();
    state(*app).targets.clear();
    // Sixteen rows, more than the body can show at once. The picker button below them is therefore
    // out of sight until the body is scrolled.
    for (std::uint32_t year = 2032; year >= 2017; --year) {
        state(*app).targets.push_back(Target{sketchup(year), true});
    }
    const auto before = settle();
    ASSERT_FALSE(before.find("手动指定插件目录…")->visible);
    // The pointer has to be over the body for the wheel to move it. The negative amount scrolls
    // down, so the rows move up while header and footer keep their places.
    const auto after = gui.wheel(340.0f, 300.0f, -20.0f, draw);
    EXPECT_TRUE(after.find("手动指定插件目录…")->visible);
    EXPECT_LT(after.find("SketchUp 2032")->y0, before.find("SketchUp 2032")->y0);
    EXPECT_FLOAT_EQ(after.find("Korva 安装程序")->y0, before.find("Korva 安装程序")->y0);
    EXPECT_FLOAT_EQ(after.find(kInstall)->y0, before.find(kInstall)->y0);
    EXPECT_LT(after.find(kInstall)->y1, 560.0f);
    // The picker button scrolled into sight is clickable.
    picks = {home / "y" / "Plugins"};
    click("手动指定插件目录…");
    EXPECT_EQ(app->manual_dirs(), std::vector<fs::path>{home / "y" / "Plugins"});
}

TEST_F(FrameView, ReleaseNotesWithNewCharactersGetTheirGlyphsByTheNextFrame) {
    const fs::path noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    if (!fs::exists(noto)) {
        // Without the font there are no Chinese glyphs to test with, so the test is skipped and
        // not failed.
        GTEST_SKIP() << "fonts-noto-cjk is not installed (scripts/setup installs it)";
    }
    ASSERT_TRUE(fonts::install_cjk_font(gui.context(), {{noto, 2}}));
    ready(release("3.2.0", "新增：龘字显示"));
    state(*app).sketchup_open = false;
    const ImWchar rare = 0x9F98;  // 龘
    // The font lookup below is made by the test itself, outside a frame, and ImGui works on
    // whichever context is current.
    ImGui::SetCurrentContext(gui.context());

    gui.frame(draw);
    // The first frame meets a character whose glyph is not there yet. It has to ask for another
    // frame by itself, as no input may follow that would cause one.
    EXPECT_TRUE(requests.animate) << "no spinner is drawn; the new glyph asks for the frame";
    gui.frame(draw);
    // The lookup without fallback gives null for a missing glyph, where the ordinary one would
    // return a replacement and hide the problem.
    EXPECT_NE(fonts::font_of_size(13.0f)->FindGlyphNoFallback(rare), nullptr);
    settle();
    EXPECT_FALSE(requests.animate);
}

// Which control of a frame wears the focus ring: its text ("" for a checkbox), or nothing.
std::optional<std::string> focused_text(const widgets::Record& record) {
    // The first focused item decides. An empty string and no value mean different things here: a
    // checkbox has the focus, or nothing has.
    for (const auto& item : record.items) {
        if (item.focused) {
            return item.text;
        }
    }
    return std::nullopt;
}

TEST_F(FrameView, EachViewHasOnePrimaryActionWhichReturnPressesWithoutFocus) {
    const struct {
        const char* name;
        std::function<void(InstallerApp&)> set;
        // The primary buttons expected, as a list so that a second one is noticed. When several
        // situations meet, retrying the release query comes before the check for SketchUp. During
        // a run there is none, so Return cannot cancel it.
        Texts primary;
    } views[] = {
        {"waiting for the release", [](InstallerApp&) {}, {kInstall}},
        {"ready",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Ready;
         },
         {kInstall}},
        {"install failed",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Ready;
             state(a).install_error = "磁盘已满";
         },
         {kInstall}},
        {"release query failed",
         [](InstallerApp& a) {
             state(a).release_error = "连接失败";
             state(a).phase = Phase::Ready;
         },
         {"重试"}},
        {"SketchUp running",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Ready;
             state(a).sketchup_open = true;
         },
         {"我已关闭，重新检测"}},
        {"release query failed and SketchUp running",
         [](InstallerApp& a) {
             state(a).release_error = "连接失败";
             state(a).phase = Phase::Ready;
             state(a).sketchup_open = true;
         },
         {"重试"}},
        {"installing: only the cancel button",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Installing;
             state(a).progress_text = "准备下载…";
         },
         {}},
        {"done",
         [](InstallerApp& a) {
             state(a).release = release();
             state(a).phase = Phase::Done;
             state(a).result_lines = {"结果"};
         },
         {"完成"}},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        state(*app).release.reset();
        state(*app).release_error.reset();
        state(*app).install_error.reset();
        state(*app).sketchup_open = false;
        state(*app).phase = Phase::Loading;
        v.set(*app);
        const auto record = settle();
        Texts primary;
        for (const auto* button : record.of_kind(Kind::Button)) {
            if (button->primary) {
                primary.push_back(button->text);
            }
        }
        EXPECT_EQ(primary, v.primary);
    }

    // With no control focused, Return presses the primary button of the view.
    state(*app).sketchup_open = true;
    state(*app).phase = Phase::Ready;
    // The process check will now find SketchUp closed, so the flag set above can turn false just
    // through a new check. That makes the effect of Return visible.
    set_running(false);
    settle();
    gui.press(widgets::Key::Return, draw);
    EXPECT_FALSE(app->sketchup_open()) << "Return did not check again";
    EXPECT_FALSE(requests.close);

    state(*app).release_error = "连接失败";
    settle();
    gui.press(widgets::Key::Return, draw);
    EXPECT_EQ(app->phase(), Phase::Loading) << "Return did not retry";
    EXPECT_FALSE(app->release_error());
    // Lets the retried query fail before the state is set again. Its answer would otherwise arrive
    // during the next part and change the phase under test.
    wait_until([&] { return app->release_error().has_value(); });

    // A disabled primary button is not pressed: no release, no install.
    state(*app).release.reset();
    state(*app).release_error.reset();
    state(*app).phase = Phase::Loading;
    settle();
    gui.press(widgets::Key::Return, draw);
    // Still loading and not installing: Return reached the primary button but could not press it
    // while it was disabled.
    EXPECT_EQ(app->phase(), Phase::Loading);
}

TEST_F(FrameView, DoneViewReturnPressesFinishAndEscapeClosesItToo) {
    ready();
    auto record = settle();
    // The keyboard on the install button when the run starts; the done view has no such control.
    record = gui.press(widgets::Key::Tab, draw, true);
    ASSERT_EQ(focused_text(record), kInstall);
    state(*app).phase = Phase::Done;
    state(*app).result_lines = {"结果"};
    settle();
    gui.press(widgets::Key::Return, draw);
    EXPECT_TRUE(requests.close) << "Return did not press 完成";
    // A frame without a key, to show that the request of the frame before is not repeated.
    gui.frame(draw);
    EXPECT_FALSE(requests.close) << "one press, one close";
    gui.press(widgets::Key::Escape, draw);
    EXPECT_TRUE(requests.close) << "Escape did not close";
    gui.frame(draw);
    EXPECT_FALSE(requests.close);

    // With the keyboard on another control, Return presses that one.
    record = gui.press(widgets::Key::Tab, draw, true);
    ASSERT_EQ(focused_text(record), "再装一次");
    gui.press(widgets::Key::Return, draw);
    EXPECT_FALSE(requests.close);
    EXPECT_EQ(app->phase(), Phase::Ready);

    // Escape means nothing in the working view.
    settle();
    gui.press(widgets::Key::Escape, draw);
    EXPECT_FALSE(requests.close);
    EXPECT_EQ(app->phase(), Phase::Ready);
}

TEST_F(FrameView, RemovingAFolderByKeyboardLeavesTheFocusOnTheNextControl) {
    ready();
    state(*app).manual_dirs = {"/Volumes/A/Plugins", "/Volumes/B/Plugins", "/Volumes/C/Plugins"};
    settle();
    // The checkbox, then the remove buttons of A and B.
    widgets::Record record;
    // Three steps forward from no focus: the checkbox, the remove button of A, the remove button
    // of B.
    for (int i = 0; i < 3; ++i) {
        record = gui.press(widgets::Key::Tab, draw);
    }
    ASSERT_EQ(focused_text(record), "移除");
    ASSERT_TRUE(record.find_all("移除")[1]->focused);

    // B goes; C's button, now the second, has the focus.
    gui.press(widgets::Key::Return, draw);
    EXPECT_EQ(app->manual_dirs(),
              (std::vector<fs::path>{"/Volumes/A/Plugins", "/Volumes/C/Plugins"}));
    record = settle();
    ASSERT_EQ(record.find_all("移除").size(), 2u);
    // The list is shorter by one, so position 1, which was B's button, now belongs to C.
    EXPECT_TRUE(record.find_all("移除")[1]->focused);

    // C, the last row, goes; the control after it takes the focus, and Tab goes on from there.
    gui.press(widgets::Key::Space, draw);
    EXPECT_EQ(app->manual_dirs(), std::vector<fs::path>{"/Volumes/A/Plugins"});
    record = settle();
    EXPECT_EQ(focused_text(record), "手动指定插件目录…");
    record = gui.press(widgets::Key::Tab, draw);
    EXPECT_EQ(focused_text(record), kInstall);
    record = gui.press(widgets::Key::Tab, draw, true);
    // Two steps back from the install button: the picker button, then the remove button of A, the
    // one row left.
    record = gui.press(widgets::Key::Tab, draw, true);
    EXPECT_EQ(focused_text(record), "移除");
    EXPECT_EQ(record.find_all("移除").size(), 1u);

    // A mouse click on another row's remove button leaves the focus where it is (on A's).
    state(*app).manual_dirs = {"/Volumes/A/Plugins", "/Volumes/B/Plugins"};
    settle();
    click("移除", 1);
    record = settle();
    EXPECT_EQ(app->manual_dirs(), std::vector<fs::path>{"/Volumes/A/Plugins"});
    // The focus itself cannot be seen after a mouse click here, so the next Tab tells where it
    // was: from A's button, with B gone, the next control is the picker button.
    record = gui.press(widgets::Key::Tab, draw);
    EXPECT_EQ(focused_text(record), "手动指定插件目录…");
}

TEST_F(FrameView, AVersionsNameAndStatusTickItsBoxToo) {
    ready();
    settle();
    const std::string name = "SketchUp 2024";
    const std::string status = "已安装 Korva 3.1.0";
    // The name acts as part of the checkbox, so this click takes the tick away. The click on the
    // status further down sets it again.
    click(name);
    EXPECT_FALSE(app->targets()[0].selected);
    auto record = gui.frame(draw);
    EXPECT_FALSE(record.of_kind(Kind::Checkbox)[0]->checked);
    click(status);
    EXPECT_TRUE(app->targets()[0].selected);
    // The folder line is not part of the label.
    click(kDir2024);
    // Still ticked after the click on the folder line, where a click on name or status would have
    // flipped it.
    EXPECT_TRUE(app->targets()[0].selected);

    // Inert while a run installs.
    state(*app).phase = Phase::Installing;
    state(*app).progress_text = "准备下载…";
    settle();
    click(name);
    click(status);
    EXPECT_TRUE(app->targets()[0].selected);
}

// What a screen reader finds in each view: every control by role and name, a version's box
// named by its label and described by its status and folder, the progress as a value, the
// result lines as a list.
TEST_F(FrameView, EachViewReadsToAScreenReaderAsItShows) {
    // Turns the tree of a settled frame into one line per node: role, name, description in
    // brackets, value, then the states that apply. Disabled and busy are written out, while
    // enabled is the normal case and leaves no word.
    const auto read = [&] {
        const auto tree = accessible::build_tree(settle(), "Korva 安装程序", {});
        Texts lines;
        for (const auto& node : tree.nodes) {
            // Indexed by the numeric value of the role, so the order has to match that of the
            // enumeration. A role added there needs its word here at the same place.
            static const char* const kRoles[] = {"frame",  "heading",      "label", "check box",
                                                 "button", "progress bar", "list",  "list item"};
            std::string line = kRoles[static_cast<int>(node.role)];
            line += node.name.empty() ? "" : " " + node.name;
            line += node.description.empty() ? "" : " (" + node.description + ")";
            line += node.value ? " " + std::to_string(*node.value) : "";
            line += node.checked ? " checked" : "";
            line += node.enabled ? "" : " disabled";
            line += node.busy ? " busy" : "";
            lines.push_back(line);
        }
        return lines;
    };
    // Name, then status and folder as description, separated by a line break. The words for the
    // state come last, which is why the disabled form can be made by adding to this text.
    const std::string box =
        "check box SketchUp 2024 (已安装 Korva 3.1.0\n" + kDir2024 + ") checked";
    const Texts header = {"heading Korva 安装程序", "label 当前版本 3.2.0", "label 修复若干问题"};

    ready();
    Texts expected = Texts{"frame Korva 安装程序"} + header +
                     Texts{"label 选择要安装到哪些 SketchUp", box, "button 手动指定插件目录…",
                           "button 开始安装"};
    EXPECT_EQ(read(), expected);

    state(*app).phase = Phase::Installing;
    state(*app).progress_text = "正在下载 Korva 3.2.0… 1.5 MB / 5.0 MB";
    // Reaches the reader as the value 30 on a scale to 100. While the run lasts the frame itself
    // is marked busy, and the cancel button comes before the bar, in the order of drawing.
    state(*app).progress = 0.3f;
    expected = Texts{"frame Korva 安装程序 busy"} + header +
               Texts{"label 选择要安装到哪些 SketchUp",
                     box + " disabled",
                     "button 手动指定插件目录… disabled",
                     "label 正在下载 Korva 3.2.0… 1.5 MB / 5.0 MB",
                     "button 取消",
                     "progress bar 30"};
    EXPECT_EQ(read(), expected);

    state(*app).phase = Phase::Done;
    // Two lines, so that the list is seen to hold an item for each, under one list node and with
    // the same dot as on the screen.
    state(*app).result_lines = {kDir2024 + "：由 3.1.0 升级到 3.2.0，写入 12 个文件", "b"};
    expected = Texts{"frame Korva 安装程序"} + header +
               Texts{"label 安装完成",
                     "list",
                     "list item · " + kDir2024 + "：由 3.1.0 升级到 3.2.0，写入 12 个文件",
                     "list item · b",
                     "label 接下来：打开 SketchUp，在菜单栏或工具栏里就能看到 Korva。",
                     "label 首次使用需要登录 Korva 账号。",
                     "button 打开插件目录",
                     "button 查看帮助文档",
                     "button 完成",
                     "button 再装一次"};
    EXPECT_EQ(read(), expected);
}

}  // namespace
