// The accessible tree made from a drawn frame, what changes from one tree to the next, and the
// actions that reach the widgets from outside the window's input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/gui_driver.hpp"
#include "ui/kit/accessible.hpp"
#include "ui/kit/record.hpp"
#include "ui/kit/widgets.hpp"

namespace {

using accessible::Role;
using testing_support::GuiDriver;

// Runs small windows through GuiDriver and checks the accessible side of the widgets at three
// points. A frame's record and a placement go through build_tree, which yields a flat list of
// nodes linked by parent index. Control ids read from such a tree go to press_control and
// focus_control, whose effect shows only once another frame is drawn, so the order is tree,
// request, frame, check. The diff cases draw nothing and compare trees built by hand. The draw
// returned here keeps copies of body and footer, but variables those capture by reference must
// outlive its frames.
GuiDriver::Draw in_panels(
    const std::function<void()>& body, const std::function<void()>& footer = [] {}) {
    return [body, footer] {
        widgets::begin_frame();
        widgets::top_panel("header", [] { widgets::heading("标题"); });
        widgets::bottom_panel("footer", footer);
        widgets::central_scroll("body", body);
        widgets::end_frame();
    };
}

// A version row as the window draws it: the box, its label (name and status) and the folder line.
void version_row(bool& ticked) {
    // The box and its label share one ticked flag but are separate widgets. The tree folds them
    // into a single CheckBox node: the first label becomes the name, and the second label and the
    // folder line become the description, joined by a line break.
    widgets::row([&] {
        widgets::checkbox(ticked);
        widgets::column([&] {
            widgets::checkbox_label(ticked, [] {
                widgets::label("SketchUp 2024", widgets::strong());
                widgets::label("已安装 Korva 3.1.0", widgets::weak());
            });
            widgets::describe_last_control([] { widgets::label("/Users/ann/Plugins"); });
        });
    });
}

struct Seen {
    Role role;
    std::string name;
    std::string description;
    // Index of the parent in the same node list, or -1 for the frame at the root.
    int parent;
};

TEST(AccessTree, HoldsEveryControlWithItsLabelStatesAndValue) {
    GuiDriver gui;
    bool ticked = true;
    // Drawn at 0.53, the bar is expected to report 52 further down, so the tree does not give the
    // nearest whole percent.
    float progress = 0.53f;
    const auto draw = in_panels(
        [&] {
            version_row(ticked);
            widgets::list([] {
                widgets::label("· 第一行");
                widgets::label("· 第二行");
            });
            widgets::button("不可用", false);
        },
        [&] {
            widgets::row([&] {
                widgets::label("正在下载");
                widgets::small_button("取消");
            });
            widgets::progress_bar(progress);
        });
    gui.frame(draw);
    gui.frame(draw);
    const auto record = gui.frame(draw);
    // Window corner in pixels, scale, then window size in points. The frame's bounds follow as 680
    // * 2 = 1360 by 560 * 2 = 1120 at (100, 50); the corner itself is not scaled.
    const accessible::Placement placement{100, 50, 2, 680, 560};
    const auto tree = accessible::build_tree(record, "Korva 安装程序", placement);

    // The header, the body and the footer in reading order, though the footer is drawn before
    // the body; the checkbox's label lines are its name and description, not nodes of their own.
    const std::vector<Seen> expected = {
        {Role::Frame, "Korva 安装程序", "", -1},
        {Role::Heading, "标题", "", 0},
        {Role::CheckBox, "SketchUp 2024", "已安装 Korva 3.1.0\n/Users/ann/Plugins", 0},
        {Role::List, "", "", 0},
        {Role::ListItem, "· 第一行", "", 3},
        {Role::ListItem, "· 第二行", "", 3},
        {Role::PushButton, "不可用", "", 0},
        {Role::Label, "正在下载", "", 0},
        {Role::PushButton, "取消", "", 0},
        {Role::ProgressBar, "", "", 0},
    };
    // Stops the test on a wrong count, since the loop and the fixed indexes below would otherwise
    // read past the end.
    ASSERT_EQ(tree.nodes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& node = tree.nodes[i];
        EXPECT_EQ(node.role, expected[i].role) << i;
        EXPECT_EQ(node.name, expected[i].name) << i;
        EXPECT_EQ(node.description, expected[i].description) << i;
        EXPECT_EQ(node.parent, expected[i].parent) << i;
    }
    EXPECT_TRUE(tree.nodes[0].busy);  // a progress bar is drawn
    EXPECT_EQ(tree.nodes[9].value, 52);
    EXPECT_TRUE(tree.nodes[2].checked);
    EXPECT_NE(tree.nodes[2].control, 0u);
    EXPECT_FALSE(tree.nodes[6].enabled);
    EXPECT_TRUE(tree.nodes[8].enabled);

    // Bounds in screen pixels: the window's corner plus the points times the scale.
    const auto* box = record.of_kind(widgets::Kind::Checkbox).front();
    // Scaling comes before rounding: a box at x0 = 10.3 would give 20.6, rounded to 21, so 121 on
    // screen.
    EXPECT_EQ(tree.nodes[2].bounds.x, 100 + static_cast<int>(std::lround(box->x0 * 2)));
    EXPECT_EQ(tree.nodes[2].bounds.y, 50 + static_cast<int>(std::lround(box->y0 * 2)));
    // The width may differ by a pixel, because rounding to whole pixels can move either edge.
    EXPECT_NEAR(tree.nodes[2].bounds.width, (box->x1 - box->x0) * 2, 1.0);
    EXPECT_EQ(tree.nodes[0].bounds, (accessible::Bounds{100, 50, 1360, 1120}));
    // A list spans its items.
    EXPECT_EQ(tree.nodes[3].bounds.y, tree.nodes[4].bounds.y);
    EXPECT_EQ(tree.nodes[3].bounds.y + tree.nodes[3].bounds.height,
              tree.nodes[5].bounds.y + tree.nodes[5].bounds.height);

    // Nothing under way: the frame is not busy.
    const auto idle = gui.frame(in_panels([] { widgets::label("完成"); }));
    EXPECT_FALSE(accessible::build_tree(idle, "t", {}).nodes[0].busy);
}

TEST(AccessActions, PressToggleAndFocusAControlInTheNextFrame) {
    GuiDriver gui;
    bool ticked = false;
    int pressed = 0;
    int disabled_pressed = 0;
    const auto draw = in_panels([&] {
        version_row(ticked);
        if (widgets::button("确定")) {
            ++pressed;
        }
        if (widgets::button("不可用", false)) {
            ++disabled_pressed;
        }
    });
    gui.frame(draw);
    auto tree = accessible::build_tree(gui.frame(draw), "t", {});
    // Captures tree by reference, so each call searches the tree assigned last. Both returns must
    // deduce the same type, which ties node.control to unsigned int. A missing name records a
    // failure and returns 0 without ending the test.
    const auto control_of = [&](std::string_view name) {
        for (const auto& node : tree.nodes) {
            if (node.name == name) {
                return node.control;
            }
        }
        ADD_FAILURE() << "no node named " << name;
        return 0u;
    };

    // Three requests are queued before one frame, which has to serve them all: the checkbox flips
    // from false to true, the enabled button returns true once, and the disabled one ignores its
    // press.
    widgets::press_control(control_of("SketchUp 2024"));
    widgets::press_control(control_of("确定"));
    widgets::press_control(control_of("不可用"));
    // The tree comes from the very frame that handles the presses, so the checkbox node must
    // already show the new state.
    tree = accessible::build_tree(gui.frame(draw), "t", {});
    EXPECT_TRUE(ticked);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(disabled_pressed, 0);
    for (const auto& node : tree.nodes) {
        if (node.role == Role::CheckBox) {
            EXPECT_TRUE(node.checked);
        }
    }
    // Acted on once: the next frame does not press again.
    gui.frame(draw);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(ticked);

    // Focus goes where it is asked to and shows in the tree.
    widgets::focus_control(control_of("确定"));
    // One frame is drawn after the request, and the tree is read from the one after that.
    gui.frame(draw);
    tree = accessible::build_tree(gui.frame(draw), "t", {});
    for (const auto& node : tree.nodes) {
        // Checked on every node, so focus must be on the button and nowhere else.
        EXPECT_EQ(node.focused, node.name == "确定") << node.name;
    }
    // A press for a control that the next frame does not draw is dropped, not kept for later.
    widgets::press_control(control_of("确定"));
    gui.frame(in_panels([] {}));
    gui.frame(draw);
    EXPECT_EQ(pressed, 1);
    // Clears the focus requested above so that it does not outlast this test.
    widgets::forget_focus();
}

// Fields not passed in keep their defaults, so trees built from these nodes differ only where a
// case changes them.
accessible::Node node(std::string id, int parent, Role role = Role::Label, std::string name = "") {
    accessible::Node n;
    n.id = std::move(id);
    n.parent = parent;
    n.role = role;
    n.name = std::move(name);
    return n;
}

TEST(AccessDiff, KeepsNodesByIdentityAndSaysWhatChanged) {
    // Parents stand before their children, and the parent numbers are positions in this list: both
    // items point to 3, the list.
    accessible::Tree before;
    before.nodes = {node("frame", -1, Role::Frame),    node("a", 0),
                    node("box", 0, Role::CheckBox),    node("list", 0, Role::List),
                    node("list/0", 3, Role::ListItem), node("list/1", 3, Role::ListItem)};

    struct Case {
        const char* name;
        std::function<void(accessible::Tree&)> change;
        std::vector<std::size_t> removed;  // old indexes
        std::vector<std::size_t> added;    // new indexes
        std::vector<accessible::Update> updated;
    };
    // The expected order matters too, as vectors are compared element by element. In the last case
    // the swap puts list/1 at 4 and list/0 at 5; both old items go, 5 then 4, and both return at 4
    // and 5, while the list itself stays.
    const Case cases[] = {
        {"nothing", [](accessible::Tree&) {}, {}, {}, {}},
        {"name, state, value and bounds",
         [](accessible::Tree& t) {
             // The edits are made out of index order and touch some nodes twice. The expected
             // result has one update per node, by rising index, with its flags combined: node 1
             // gets name and bounds together.
             t.nodes[1].name = "新";
             t.nodes[2].checked = true;
             t.nodes[2].focused = true;
             t.nodes[0].busy = true;
             t.nodes[1].bounds.x = 3;
             t.nodes[4].value = 40;
             t.nodes[5].enabled = false;
             t.nodes[5].description = "d";
         },
         {},
         {},
         {{0, accessible::kBusy},
          {1, accessible::kName | accessible::kBounds},
          {2, accessible::kChecked | accessible::kFocused},
          {4, accessible::kValue},
          {5, accessible::kEnabled | accessible::kDescription}}},
        {"a list goes with its items, children first",
         [](accessible::Tree& t) { t.nodes.resize(3); },
         {5, 4, 3},
         {},
         {}},
        {"a node comes in between",
         [](accessible::Tree& t) {
             t.nodes.insert(t.nodes.begin() + 2, node("b", 0));
             // The insertion at 2 moves the list from 3 to 4 and its items to 5 and 6, so their
             // parent numbers must follow. No update is expected, because the parent is still the
             // node with the id "list".
             t.nodes[5].parent = 4;
             t.nodes[6].parent = 4;
         },
         {},
         {2},
         {}},
        {"the same id in another role comes anew",
         [](accessible::Tree& t) { t.nodes[1].role = Role::Heading; },
         {1},
         {1},
         {}},
        {"an item moved under another parent comes anew",
         [](accessible::Tree& t) { t.nodes[5].parent = 0; },
         {5},
         {5},
         {}},
        {"kept siblings out of order: the parent's children come anew",
         [](accessible::Tree& t) { std::swap(t.nodes[4], t.nodes[5]); },
         {5, 4},
         {4, 5},
         {}},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy, so no edit carries over to the next.
        accessible::Tree after = before;
        c.change(after);
        const auto d = accessible::diff(before, after);
        EXPECT_EQ(d.removed, c.removed) << c.name;
        EXPECT_EQ(d.added, c.added) << c.name;
        // Guards the indexing below; a mismatch here ends the whole test, including the remaining
        // cases.
        ASSERT_EQ(d.updated.size(), c.updated.size()) << c.name;
        for (std::size_t i = 0; i < c.updated.size(); ++i) {
            EXPECT_EQ(d.updated[i].index, c.updated[i].index) << c.name;
            EXPECT_EQ(d.updated[i].changed, c.updated[i].changed) << c.name;
        }
        EXPECT_EQ(d.empty(), c.removed.empty() && c.added.empty() && c.updated.empty()) << c.name;
    }
    // From nothing: every node is new.
    EXPECT_EQ(accessible::diff({}, before).added.size(), before.nodes.size());
}

}  // namespace
