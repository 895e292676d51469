/*
 * Starts a headless X server for tests and drives its screen over a separate client connection.
 * The server reports its display number through a pipe, and that ":N" string is what a client is
 * opened with. Window lookups yield plain ids, which the inspecting, focusing and closing methods
 * take back. Failed requests surface as empty results, because X errors are swallowed for the
 * whole process. Requests that change something end with XSync, so the server has handled them on
 * return, though the program under test may still be reacting.
 */
#include "support/x_display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace testing_support {

// Any failure (no pipe, server not started, early exit, 30 seconds without a number) leaves
// display_ empty, which running() reports as false; nothing is thrown here for these cases.
XvfbServer::XvfbServer(const std::filesystem::path& log_file, const std::string& screen) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return;
    }
    // The server writes its display number to descriptor 3 once it accepts connections.
    const int write_end = fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 10);
    close(pipe_fds[1]);
    ChildOptions options;
    options.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    options.env = environment_with({});
    options.stdout_file = log_file;
    options.stderr_file = log_file;
    options.fds = {{write_end, 3}};
    process_ = std::make_unique<ChildProcess>(options);
    // With the parent's copy closed, the server holds the write end, so its exit shows up below as
    // end of file instead of an endless wait.
    close(write_end);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_->started() && std::chrono::steady_clock::now() < deadline) {
        pollfd poller{pipe_fds[0], POLLIN, 0};
        // Waits in slices of 100 ms, so that a server which exits without writing is noticed long
        // before the deadline.
        if (poll(&poller, 1, 100) <= 0) {
            if (process_->wait_for(std::chrono::milliseconds(0))) {
                break;  // the server gave up
            }
            continue;
        }
        char buffer[32];
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        // The number may arrive in pieces, so it is gathered until the newline: "9" then "9\n"
        // gives ":99".
        number.append(buffer, static_cast<std::size_t>(got));
        if (number.find('\n') != std::string::npos) {
            number.resize(number.find('\n'));
            display_ = ":" + number;
            break;
        }
    }
    close(pipe_fds[0]);
}

XvfbServer::~XvfbServer() {
    if (process_) {
        process_->stop(SIGTERM);
    }
}

namespace {
// Xlib's default handler ends the process on a protocol error. Returning instead lets the failed
// call report through its own result; Xlib ignores the value returned here.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

std::optional<std::string> utf8_title(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 4096 bytes of title are read. A window without the
    // property leaves data null and falls through to WM_NAME.
    if (XGetWindowProperty(display, window, atom(display, "_NET_WM_NAME"), 0, 1024, False,
                           atom(display, "UTF8_STRING"), &type, &format, &count, &left,
                           &data) == Success &&
        data != nullptr) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    // Programs that set only the older property.
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        std::string title = name;
        XFree(name);
        return title;
    }
    return std::nullopt;
}
}  // namespace

XClient::XClient(const std::string& display) {
    // A window that vanishes while it is being looked at is not a failure of the test itself.
    XSetErrorHandler(ignore_x_errors);
    // Null when the display cannot be opened; connected() must be true before the other methods
    // are used.
    display_ = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

// Looks only at direct children of the root, so a window that a reparenting window manager has put
// inside a frame is not reached. Children come in stacking order from the bottom, so of several
// equal titles the lowest window wins.
std::optional<unsigned long> XClient::find_window(const std::string& title) {
    Window root = DefaultRootWindow(display_);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root, &root_return, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<unsigned long> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // A window destroyed since the query fails here and is skipped, as is one created but not
        // yet mapped.
        if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && utf8_title(display_, children[i]) == title) {
            found = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Searches before checking the clock, so a zero timeout still gives one try; the last sleep may
// overrun the deadline by about 50 ms.
std::optional<unsigned long> XClient::wait_for_window(const std::string& title,
                                                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto window = find_window(title)) {
            return window;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<WindowGeometry> XClient::geometry(unsigned long window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) == 0) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, so the window's inner origin (0, 0)
    // is translated to root coordinates instead.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return WindowGeometry{x, y, attributes.width, attributes.height};
}

std::optional<std::pair<int, int>> XClient::minimum_size(unsigned long window) {
    XSizeHints hints{};
    long supplied = 0;
    // Hints can exist without a minimum size; the two fields mean something only when PMinSize is
    // set.
    if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0 ||
        (hints.flags & PMinSize) == 0) {
        return std::nullopt;
    }
    return std::make_pair(hints.min_width, hints.min_height);
}

Image XClient::screenshot() {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, DefaultRootWindow(display_), &attributes);
    return screenshot(WindowGeometry{0, 0, attributes.width, attributes.height});
}

// Returns an empty image when the area has no extent or the server refuses it, as it does for a
// rectangle reaching outside the screen.
Image XClient::screenshot(const WindowGeometry& area) {
    Image image;
    if (area.width <= 0 || area.height <= 0) {
        return image;
    }
    XImage* shot = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                             static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                             AllPlanes, ZPixmap);
    if (shot == nullptr) {
        return image;
    }
    image.width = area.width;
    image.height = area.height;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned long value = XGetPixel(shot, x, y);
            std::uint8_t* out =
                image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
            // The shifts expect eight bits per channel with red on top, as in the default 24-bit
            // screen: 0x336699 becomes 0x33, 0x66, 0x99.
            out[0] = static_cast<std::uint8_t>((value & shot->red_mask) >> 16);
            out[1] = static_cast<std::uint8_t>((value & shot->green_mask) >> 8);
            out[2] = static_cast<std::uint8_t>(value & shot->blue_mask);
        }
    }
    XDestroyImage(shot);
    return image;
}

void XClient::close_window(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(display_, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom(display_, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // This is only a request: the program decides when, or whether, to close, so the window may
    // still exist on return. With an empty event mask the event goes to the client that created
    // the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

// Replaces the whole property, so text must hold every resource wanted; call it before starting
// the program that should read them.
void XClient::set_resources(const std::string& text) {
    XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(display_, False);
}

void XClient::focus(unsigned long window) {
    XRaiseWindow(display_, window);
    // The server accepts focus only for a viewable window; otherwise the error is swallowed and
    // focus stays where it was.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void XClient::move_pointer(int x, int y) {
    // Screen -1 means the one the pointer is already on.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

// Takes at least 180 ms: the pauses let the program see the pointer arrive, the press and the
// release as separate steps. The release time is taken after the sync and before the last pause,
// so that pause does not count in reaction times measured from it.
void XClient::click(int x, int y, std::chrono::steady_clock::time_point* released) {
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    pause();
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    pause();
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    if (released != nullptr) {
        *released = std::chrono::steady_clock::now();
    }
    pause();
}

namespace {
void press(Display* display, KeySym symbol, bool with_shift = false) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(display, symbol);
    // Shift is added when the key's unshifted symbol differs from the one wanted. For 'A' the key
    // gives 'a' at level 0, so Shift is held; for 'a' they match and it is not.
    const bool shifted = with_shift || XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
    if (shifted) {
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) {
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
}  // namespace

// Control characters do not follow the rule below: a line break, for example, has to be sent with
// key("Return").
void XClient::type(const std::string& text) {
    for (const char c : text) {
        // The key symbols of printable ASCII characters are their codes.
        press(display_, static_cast<KeySym>(static_cast<unsigned char>(c)));
    }
}

void XClient::key(const char* name) {
    press(display_, XStringToKeysym(name));
}

// Forces Shift, since Tab is its key's unshifted symbol and press() would not add it by itself.
void XClient::shift_key(const char* name) {
    press(display_, XStringToKeysym(name), true);
}

std::optional<std::pair<std::string, std::string>> XClient::window_class(unsigned long window) {
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint) == 0) {
        return std::nullopt;
    }
    // Both strings are allocated by Xlib, so they are copied before being freed.
    std::pair<std::string, std::string> names(hint.res_name != nullptr ? hint.res_name : "",
                                              hint.res_class != nullptr ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

std::vector<XClient::IconImage> XClient::icon_images(unsigned long window) {
    std::vector<IconImage> images;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display_, window, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) != Success ||
        data == nullptr) {
        return images;
    }
    // 32-bit items arrive as longs: width, height, then width × height pixels, image by image.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    // Other formats are not laid out as longs, so they yield no images; the second condition makes
    // sure both size items are present.
    for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
        const unsigned long width = items[at];
        const unsigned long height = items[at + 1];
        // Stops at an image whose pixels are cut short, keeping those before it. The loop
        // condition keeps the subtraction from wrapping.
        if (width * height > count - at - 2) {
            break;
        }
        // For a 16×16 image at item 0 this is item 2 + 8 × 16 + 8 = 138, and the next image starts
        // at item 258.
        const unsigned long middle = items[at + 2 + (height / 2) * width + width / 2];
        images.push_back({static_cast<int>(width), static_cast<int>(height), middle});
        at += 2 + width * height;
    }
    XFree(data);
    return images;
}

}  // namespace testing_support
