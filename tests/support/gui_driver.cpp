#include "support/gui_driver.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/kit/fonts.hpp"
#include "ui/kit/widgets.hpp"

namespace testing_support {
namespace {

// What every driven frame starts with: this context, a long frame time (so two clicks in a row
// are never taken for a double click), and the atlas brought up to date.
ImGuiIO& prepare_frame(ImGuiContext* context) {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 0.2f;
    if (fonts::refresh_atlas(context)) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    return io;
}

}  // namespace

GuiDriver::GuiDriver(float width, float height) : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.MousePos = ImVec2(-1.0f, -1.0f);
    widgets::apply_theme();
    widgets::forget_focus();  // a new window: no focus from an earlier one
}

GuiDriver::~GuiDriver() {
    ImGui::DestroyContext(context_);
}

widgets::Record GuiDriver::frame(const Draw& draw) {
    ImGuiIO& io = prepare_frame(context_);
    widgets::Record record;
    {
        widgets::Recording recording(record);
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
    io.MouseWheel = 0.0f;
    last_ = record;
    return record;
}

widgets::Record GuiDriver::shown_frame(const Draw& draw) {
    prepare_frame(context_);
    widgets::Record record;
    for (int pass = 0; pass < 3; ++pass) {
        record = {};
        widgets::Recording recording(record);
        ImGui::NewFrame();
        draw();
        if (!widgets::panels_changed() || pass == 2) {
            ImGui::Render();
            break;
        }
        ImGui::EndFrame();
    }
    last_ = record;
    return record;
}

widgets::Record GuiDriver::click(std::string_view text, const Draw& draw, std::size_t index) {
    // A frame first, so the widget is found where the current state puts it.
    frame(draw);
    const auto found = last_.find_all(text);
    if (index >= found.size()) {
        ADD_FAILURE() << "no widget number " << index << " with the text \"" << text << "\"";
        return last_;
    }
    return click_at(*found[index], draw);
}

widgets::Record GuiDriver::click_at(const widgets::Drawn& widget, const Draw& draw) {
    EXPECT_TRUE(widget.visible) << "\"" << widget.text << "\" is out of sight";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((widget.x0 + widget.x1) / 2.0f, (widget.y0 + widget.y1) / 2.0f);
    io.MouseDown[0] = false;
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    widgets::Record clicked = frame(draw);
    // Away again, so later frames hover nothing.
    io.MousePos = ImVec2(-1.0f, -1.0f);
    return clicked;
}

widgets::Record GuiDriver::press(widgets::Key key, const Draw& draw, bool shift) {
    widgets::press_key(key, shift);
    return frame(draw);
}

widgets::Record GuiDriver::wheel(float x, float y, float steps, const Draw& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame(draw);
    io.MouseWheel = steps;
    frame(draw);
    io.MousePos = ImVec2(-1.0f, -1.0f);
    return frame(draw);
}

}  // namespace testing_support
