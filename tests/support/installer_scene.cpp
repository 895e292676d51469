/*
 * Runs the installer program against a private X server and a local release service, and works its
 * window through screenshots and clicks. The constructor lays out the home folder, then brings up
 * the X server, the client connection and the service in that order, and a failure leaves its
 * reason for ready() to report. After that the order of calls is start(), then wait_for_window(),
 * which stores the window and its geometry that the picture, click and close methods rely on.
 */
#include "support/installer_scene.hpp"

#include <signal.h>

#include "support/sandbox.hpp"
#include "support/window_picture.hpp"

namespace testing_support {

InstallerScene::InstallerScene() : InstallerScene(Options{}) {}

InstallerScene::InstallerScene(Options options) : options_(std::move(options)) {
    if (options_.program.empty()) {
        options_.program = std::filesystem::path(KORVA_BINARY_DIR) / "korva-installer-dev";
    }
    if (options_.ca_dir.empty()) {
        options_.ca_dir = KORVA_DEV_CA_DIR;
    }
    std::filesystem::create_directories(plugins_dir(2024));
    write_file(plugins_dir(2023) / "Korva" / "release_manifest.json",
               R"({"plugin_version": "1.2.0"})");
    std::filesystem::create_directories(scratch_ / "tmp");

    xvfb_ = std::make_unique<XvfbServer>(scratch_ / "xvfb.log", options_.screen);
    if (!xvfb_->running()) {
        why_not_ = "Xvfb did not start: " + read_file(scratch_ / "xvfb.log");
        return;
    }
    client_ = std::make_unique<XClient>(xvfb_->display());
    if (!client_->connected()) {
        why_not_ = "cannot connect to " + xvfb_->display();
        return;
    }
    try {
        service_ = std::make_unique<release_service::Server>(options_.ca_dir / "server.pem",
                                                             options_.ca_dir / "server.key");
        // Signed with the key that build's program pins; an older build has none and pins none.
        if (const auto key = options_.ca_dir / "release-signing.pem";
            std::filesystem::exists(key)) {
            service_->set_signing_key(release_signing::SigningKey::from_file(key));
        }
        release_service::Package package;
        package.file = KORVA_SAMPLE_PACKAGE;
        package.version = "3.2.0";
        package.notes = "修复了若干问题";
        service_->set_package(package);
    } catch (const std::exception& error) {
        // The server object may already exist here, for instance when reading the signing key
        // threw, so readiness is judged by the reason text and not by the pointer.
        why_not_ = std::string("the release service did not start: ") + error.what();
    }
}

InstallerScene::~InstallerScene() {
    // The program goes first, while the service can still release what it holds back.
    program_.reset();
    // Null when the constructor returned early because the X server or the client connection
    // failed.
    if (service_) {
        service_->stop();
    }
}

std::filesystem::path InstallerScene::plugins_dir(int year) const {
    return home() / "Library" / "Application Support" / ("SketchUp " + std::to_string(year)) /
           "SketchUp" / "Plugins";
}

// Needs a scene that is ready(), since the display and the service address go into the
// environment.
ChildProcess& InstallerScene::start(
    const std::map<std::string, std::optional<std::string>>& changes) {
    program_.reset();
    // Forgets the old program's window, so close_window() does nothing until the new one is found.
    window_.reset();
    std::map<std::string, std::optional<std::string>> env = sandbox_variables(scratch_.path());
    env["DISPLAY"] = xvfb_->display();
    env["WAYLAND_DISPLAY"] = std::nullopt;
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    env["KORVA_RELEASE_BASE_URL"] = service_->base_url();
    // Applied last, so a caller can override or remove even the values set above.
    for (const auto& [name, value] : changes) {
        env[name] = value;
    }
    ChildOptions options;
    options.argv = {options_.program.string()};
    options.env = environment_with(env);
    options.stdout_file = scratch_ / "stdout";
    options.stderr_file = scratch_ / "stderr";
    program_ = std::make_unique<ChildProcess>(options);
    return *program_;
}

std::string InstallerScene::program_stdout() const {
    return read_file(scratch_ / "stdout");
}
std::string InstallerScene::program_stderr() const {
    return read_file(scratch_ / "stderr");
}

std::optional<WindowGeometry> InstallerScene::wait_for_window(std::chrono::milliseconds timeout) {
    window_ = client_->wait_for_window(kWindowTitle, timeout);
    if (!window_) {
        return std::nullopt;
    }
    const auto geometry = client_->geometry(*window_);
    // A failed query keeps the previous geometry, although the window itself is already stored.
    if (geometry) {
        geometry_ = *geometry;
    }
    return geometry;
}

Image InstallerScene::picture() {
    return client_->screenshot().crop(geometry_.x, geometry_.y, geometry_.width, geometry_.height);
}

bool InstallerScene::click_footer_button(std::chrono::steady_clock::time_point* clicked) {
    // Searches only the lowest 80 rows: 480 to 560 for a window 560 high.
    const auto buttons = buttons_in(picture(), geometry_.height - 80, geometry_.height);
    if (buttons.empty()) {
        return false;
    }
    // Button positions are relative to the window, clicks to the screen: a centre at 550 in a
    // window at x 300 is clicked at 850.
    client_->click(geometry_.x + buttons.front().centre_x(),
                   geometry_.y + buttons.front().centre_y(), clicked);
    return true;
}

void InstallerScene::close_window() {
    if (window_) {
        client_->close_window(*window_);
    }
}

}  // namespace testing_support
