#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "release-server/release_service.hpp"
#include "support/child_process.hpp"
#include "support/image.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace testing_support {

// The real installer in its window on a headless X server, as a person would meet it: a home
// folder with two SketchUp versions (2024 without Korva, 2023 with Korva 1.2.0), and the local
// release service offering the sample package as version 3.2.0. Everything it starts is stopped
// with it.
class InstallerScene {
  public:
    struct Options {
        std::filesystem::path program;        // the development program of this build by default
        std::filesystem::path ca_dir;         // the development CA that program trusts
        std::string screen = "1280x1024x24";  // of the X server: WIDTHxHEIGHTxDEPTH
    };

    InstallerScene();
    explicit InstallerScene(Options options);
    ~InstallerScene();
    InstallerScene(const InstallerScene&) = delete;
    InstallerScene& operator=(const InstallerScene&) = delete;

    // The X server, the client connection and the service are up; otherwise why not.
    bool ready() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }

    release_service::Server& service() { return *service_; }
    XClient& client() { return *client_; }
    const std::string& display() const { return xvfb_->display(); }
    std::filesystem::path home() const { return scratch_ / "home"; }
    std::filesystem::path scratch() const { return scratch_.path(); }
    std::filesystem::path plugins_dir(int year) const;

    // Starts the program with the scene's environment plus these changes (an absent value
    // removes a variable). A program started before is stopped first.
    ChildProcess& start(const std::map<std::string, std::optional<std::string>>& changes = {});
    ChildProcess* program() { return program_.get(); }
    std::string program_stdout() const;
    std::string program_stderr() const;

    // The window's place on the screen once it shows, within the timeout.
    std::optional<WindowGeometry> wait_for_window(std::chrono::milliseconds timeout);
    // The window as it looks now (after wait_for_window).
    Image picture();
    // Clicks the leftmost button in the footer; false when none is drawn there. `clicked`, when
    // given, gets the moment the button was let go, which is when a button acts.
    bool click_footer_button(std::chrono::steady_clock::time_point* clicked = nullptr);
    // Asks the window to close, as the window manager's close control does.
    void close_window();

  private:
    TempDir scratch_;
    Options options_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<XClient> client_;
    std::unique_ptr<release_service::Server> service_;
    std::unique_ptr<ChildProcess> program_;
    std::optional<unsigned long> window_;
    WindowGeometry geometry_;
    std::string why_not_;
};

inline constexpr const char* kWindowTitle = "Korva 安装程序";

}  // namespace testing_support
