// The real program in a real window on a headless X server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/image.hpp"
#include "support/local_service.hpp"
#include "support/temp_dir.hpp"
#include "support/window_picture.hpp"
#include "support/x_display.hpp"

using namespace std::chrono_literals;
using release_service::Route;
using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const std::string kTitle = "Korva 安装程序";
const std::filesystem::path kProgram = std::filesystem::path(KORVA_BINARY_DIR) / "korva-installer";
const std::filesystem::path kDevProgram =
    std::filesystem::path(KORVA_BINARY_DIR) / "korva-installer-dev";

std::filesystem::path plugins_dir(const std::filesystem::path& home, int year) {
    return home / "Library" / "Application Support" / ("SketchUp " + std::to_string(year)) /
           "SketchUp" / "Plugins";
}

}  // namespace

// The check that the window's Chinese text was drawn with real glyphs, on pictures of the real
// program's header: once as drawn with the CJK font, once as drawn while no CJK font could be
// read (every Chinese character then shows as "?").
TEST(GlyphCheck, TellsDrawnChineseFromPlaceholders) {
    const std::filesystem::path fixtures =
        std::filesystem::path(KORVA_SOURCE_DIR) / "tests" / "fixtures";
    const auto drawn = testing_support::read_png(fixtures / "window-header-cjk.png");
    const auto placeholders = testing_support::read_png(fixtures / "window-header-no-cjk-font.png");
    ASSERT_TRUE(drawn.has_value());
    ASSERT_TRUE(placeholders.has_value());

    // The same header with empty boxes where the four "?" stand, as some fonts draw them.
    testing_support::Image boxes = *placeholders;
    const auto line = testing_support::first_text_line(boxes);
    ASSERT_GE(line.clusters.size(), 4u);
    const std::array<std::uint8_t, 3> background = {
        boxes.pixel(5, line.top)[0], boxes.pixel(5, line.top)[1], boxes.pixel(5, line.top)[2]};
    const int first = line.clusters[line.clusters.size() - 4].left;
    const int size = line.height;
    for (int y = line.top; y < line.top + size; ++y) {
        for (int x = first; x < first + 4 * (size + 2); ++x) {
            const int inside = (x - first) % (size + 2);
            const bool edge = inside == 0 || inside == size - 1 ||
                              (inside < size && (y == line.top || y == line.top + size - 1));
            auto* p = boxes.rgb.data() + (static_cast<std::size_t>(y) * boxes.width + x) * 3;
            for (int k = 0; k < 3; ++k) {
                p[k] = edge ? std::uint8_t{255} : background[k];
            }
        }
    }

    testing_support::Image blank = *placeholders;
    std::fill(blank.rgb.begin(), blank.rgb.end(), std::uint8_t{15});

    struct Case {
        const char* name;
        const testing_support::Image& picture;
        double at_least;
        double below;
    };
    const Case cases[] = {
        {"drawn with the CJK font", *drawn, 3.5, 5.0},  // "安装程序": four characters
        {"question marks", *placeholders, 0.0, 0.5},
        {"empty boxes", boxes, 0.0, 0.5},
        {"nothing drawn", blank, 0.0, 0.5},
    };
    for (const Case& c : cases) {
        const double glyphs = testing_support::cjk_glyphs_in_first_line(c.picture);
        EXPECT_GE(glyphs, c.at_least) << c.name;
        EXPECT_LT(glyphs, c.below) << c.name;
    }
}

TEST(Startup, WithoutADisplayPrintsTheErrorAndExitsWithOne) {
    TempDir scratch;
    ChildOptions options;
    options.argv = {kProgram.string()};
    options.env = testing_support::environment_with({{"DISPLAY", std::nullopt},
                                                     {"WAYLAND_DISPLAY", std::nullopt},
                                                     {"HOME", scratch.path().string()},
                                                     {"TMPDIR", scratch.path().string()}});
    options.stdout_file = scratch / "stdout";
    options.stderr_file = scratch / "stderr";
    ChildProcess program(options);
    ASSERT_TRUE(program.started());
    const auto status = program.wait_for(60s);
    ASSERT_TRUE(status.has_value()) << "still running without a display";
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 1);
    const std::string error = read_file(scratch / "stderr");
    EXPECT_TRUE(error.starts_with("Error: ")) << error;
    EXPECT_GT(error.size(), std::string("Error: \n").size()) << error;
    EXPECT_TRUE(error.ends_with("\n")) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << "more than one line: " << error;
    EXPECT_EQ(read_file(scratch / "stdout"), "");
}

namespace {

class RealWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.running())
            << "Xvfb did not start: " << read_file(scratch_ / "xvfb.log");
        client_ = std::make_unique<testing_support::XClient>(server_.display());
        ASSERT_TRUE(client_->connected());
        // Two SketchUp versions; the older one has Korva 1.2.0 already.
        std::filesystem::create_directories(plugins_dir(home(), 2024));
        write_file(plugins_dir(home(), 2023) / "Korva" / "release_manifest.json",
                   R"({"plugin_version": "1.2.0"})");
        std::filesystem::create_directories(scratch_ / "tmp");

        service_ = testing_support::start_local_service();
        release_service::Package package;
        package.file = KORVA_SAMPLE_PACKAGE;
        package.version = "3.2.0";
        package.notes = "修复了若干问题";
        service_->set_package(package);
    }

    std::filesystem::path home() const { return scratch_ / "home"; }

    // Keeps a picture for a person to look at after a failure; where it went.
    static std::string keep_picture(const testing_support::Image& picture, const char* name) {
        const auto folder = std::filesystem::path(KORVA_BINARY_DIR) / "test-pictures";
        std::filesystem::create_directories(folder);
        testing_support::write_png(folder / name, picture);
        return (folder / name).string();
    }

    std::unique_ptr<ChildProcess> start_installer() {
        ChildOptions options;
        options.argv = {kDevProgram.string()};
        options.env = testing_support::environment_with({
            {"DISPLAY", server_.display()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"HOME", home().string()},
            {"TMPDIR", (scratch_ / "tmp").string()},
            {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"KORVA_RELEASE_BASE_URL", service_->base_url()},
        });
        options.stdout_file = scratch_ / "stdout";
        options.stderr_file = scratch_ / "stderr";
        return std::make_unique<ChildProcess>(options);
    }

    // The window's place on the screen, once it shows.
    testing_support::WindowGeometry wait_for_window() {
        const auto window = client_->wait_for_window(kTitle, 60s);
        if (!window) {
            ADD_FAILURE() << "no window titled " << kTitle
                          << "; stderr: " << read_file(scratch_ / "stderr");
            return {};
        }
        window_ = *window;
        return client_->geometry(*window).value_or(testing_support::WindowGeometry{});
    }

    testing_support::Image window_picture(const testing_support::WindowGeometry& at) {
        return client_->screenshot().crop(at.x, at.y, at.width, at.height);
    }

    TempDir scratch_;
    testing_support::XvfbServer server_{scratch_ / "xvfb.log"};
    std::unique_ptr<testing_support::XClient> client_;
    std::unique_ptr<release_service::Server> service_;
    unsigned long window_ = 0;
};

}  // namespace

TEST_F(RealWindow, OpensDrawsChineseAndClosesWithStatusZero) {
    auto program = start_installer();
    ASSERT_TRUE(program->started());
    const auto at = wait_for_window();
    ASSERT_NE(window_, 0u);
    // A display of scale 1: points are pixels.
    EXPECT_EQ(at.width, 680);
    EXPECT_EQ(at.height, 560);
    EXPECT_EQ(client_->minimum_size(window_), std::make_pair(560, 460));

    // The first frames may still be on their way; the heading must come to show its four Chinese
    // characters drawn.
    testing_support::Image shown;
    double glyphs = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        shown = window_picture(at);
        glyphs = testing_support::cjk_glyphs_in_first_line(shown);
        if (glyphs >= 3.5) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(glyphs, 3.5) << "the heading's Chinese characters were not drawn; the picture is in "
                           << keep_picture(shown, "window-heading.png");
    // The release query went out with this start's install id.
    const auto query = service_->last_request(Route::query);
    ASSERT_TRUE(query.has_value());
    EXPECT_TRUE(query->install_id.starts_with("ins-")) << query->install_id;

    client_->close_window(window_);
    const auto status = program->wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the window was closed";
    EXPECT_TRUE(status->success()) << (status->signalled ? "signal " : "status ") << status->code;
    EXPECT_EQ(read_file(scratch_ / "stdout"), "");
    EXPECT_EQ(read_file(scratch_ / "stderr"), "");
}

// Closing the window while the package is still downloading ends the program at once with
// status 0; the download is cut off and nothing is installed.
TEST_F(RealWindow, ClosingDuringAnInstallEndsTheProgramAtOnce) {
    release_service::Fault stalled;
    stalled.delivery = release_service::Stall{100};
    service_->set_fault(Route::package, stalled);
    auto program = start_installer();
    ASSERT_TRUE(program->started());
    const auto at = wait_for_window();
    ASSERT_NE(window_, 0u);

    // The install button is the blue patch in the footer. It is enabled once the release has
    // arrived; a click before that does nothing, so click until the download starts.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (service_->request_count(Route::package) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        const auto buttons =
            testing_support::buttons_in(window_picture(at), at.height - 80, at.height);
        if (!buttons.empty()) {
            client_->click(at.x + buttons.front().centre_x(), at.y + buttons.front().centre_y());
        }
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_GT(service_->request_count(Route::package), 0u)
        << "the install did not start; the picture is in "
        << keep_picture(window_picture(at), "window-install.png");

    client_->close_window(window_);
    const auto status = program->wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the window was closed";
    EXPECT_TRUE(status->success()) << (status->signalled ? "signal " : "status ") << status->code;
    EXPECT_FALSE(std::filesystem::exists(plugins_dir(home(), 2024) / "Korva.rb"));
    EXPECT_EQ(read_file(plugins_dir(home(), 2023) / "Korva" / "release_manifest.json"),
              R"({"plugin_version": "1.2.0"})");
}
