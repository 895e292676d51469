#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "ui/kit/record.hpp"
#include "ui/kit/widgets.hpp"

struct ImGuiContext;

namespace testing_support {

// Runs real Dear ImGui frames without a display, the way the run loop does (font atlas refresh,
// new frame, drawing, render), and plays the mouse: a click is a hover frame, a press frame and a
// release frame, and the widget reports it in the release frame.
class GuiDriver {
  public:
    using Draw = std::function<void()>;

    explicit GuiDriver(float width = 680.0f, float height = 560.0f);
    ~GuiDriver();
    GuiDriver(const GuiDriver&) = delete;
    GuiDriver& operator=(const GuiDriver&) = delete;

    ImGuiContext* context() const { return context_; }

    // One frame of `draw`; what it drew.
    widgets::Record frame(const Draw& draw);

    // Draws a frame, clicks the index-th widget with this text in it and returns the record of
    // the frame in which the click happened. Fails the test when there is no such widget.
    widgets::Record click(std::string_view text, const Draw& draw, std::size_t index = 0);
    // The same for a widget of the last frame found another way (e.g. the n-th checkbox).
    widgets::Record click_at(const widgets::Drawn& widget, const Draw& draw);
    // Turns the mouse wheel over a point (negative: scroll down).
    widgets::Record wheel(float x, float y, float steps, const Draw& draw);

    const widgets::Record& last() const { return last_; }

  private:
    ImGuiContext* context_;
    widgets::Record last_;
};

}  // namespace testing_support
