#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/image.hpp"

struct _XDisplay;

namespace testing_support {

// A headless X server on a display number it picks itself, stopped with the object.
class XvfbServer {
  public:
    // Waits until the server accepts connections; log_file receives its diagnostics. The screen
    // is WIDTHxHEIGHTxDEPTH.
    explicit XvfbServer(const std::filesystem::path& log_file,
                        const std::string& screen = "1280x1024x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"

  private:
    std::unique_ptr<ChildProcess> process_;
    std::string display_;
};

struct WindowGeometry {
    int x = 0;  // of the inside, relative to the screen
    int y = 0;
    int width = 0;
    int height = 0;
};

// A client connection to an X display: finds, inspects, photographs, clicks and closes windows
// the way a person at the screen would.
class XClient {
  public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return display_ != nullptr; }

    // A top-level window whose title (_NET_WM_NAME, UTF-8) is exactly this text.
    std::optional<unsigned long> find_window(const std::string& title);
    // Polls for such a window until the deadline.
    std::optional<unsigned long> wait_for_window(const std::string& title,
                                                 std::chrono::milliseconds timeout);
    std::optional<WindowGeometry> geometry(unsigned long window);
    // The minimum size the window asks the window manager for, when it asks for one.
    std::optional<std::pair<int, int>> minimum_size(unsigned long window);
    // The whole screen as shown now.
    Image screenshot();
    // A part of the screen as shown now.
    Image screenshot(const WindowGeometry& area);
    // Asks the window to close, as a window manager's close control does (WM_DELETE_WINDOW).
    void close_window(unsigned long window);
    void focus(unsigned long window);
    // Replaces the X resources that programs read at start (RESOURCE_MANAGER), e.g. "Xft.dpi".
    void set_resources(const std::string& text);
    // Moves the pointer to the screen position and clicks the left button there; `released`, when
    // given, gets the moment the button was let go.
    void click(int x, int y, std::chrono::steady_clock::time_point* released = nullptr);
    // Moves the pointer there without clicking.
    void move_pointer(int x, int y);
    // Types text made of characters on the keyboard (ASCII).
    void type(const std::string& text);
    // Presses and releases one key, named as X names key symbols ("Return", "Delete").
    void key(const char* name);
    // The same with Shift held ("Tab": Shift-Tab).
    void shift_key(const char* name);
    // The window's WM_CLASS: its instance name and its class name.
    std::optional<std::pair<std::string, std::string>> window_class(unsigned long window);
    // The sizes of the images in the window's icon (_NET_WM_ICON), in their order; with the
    // pixel in each image's middle (ARGB).
    struct IconImage {
        int width = 0;
        int height = 0;
        unsigned long middle = 0;
        friend bool operator==(const IconImage&, const IconImage&) = default;
    };
    std::vector<IconImage> icon_images(unsigned long window);

  private:
    _XDisplay* display_ = nullptr;
};

}  // namespace testing_support
