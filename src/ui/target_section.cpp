// The list of install targets: the detected SketchUp versions and the hand-picked folders.
#include "app/app.hpp"
#include "base/text.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {
namespace {

// The box works on a copy of the flag, and only a difference left after drawing reaches the app.
// With target.selected false, a click on the box or on its label turns the copy true and
// set_selected(index, true) runs; without a click nothing is called.
void detected_row(app::InstallerApp& app, std::size_t index, bool editable) {
    const app::Target& target = app.targets()[index];
    widgets::disabled_group(!editable, [&] {
        widgets::row([&] {
            bool selected = target.selected;
            widgets::checkbox(selected);
            widgets::column([&] {
                const SketchUpInstall& sketchup = target.sketchup;
                // The name and the status are the box's label: a click there ticks it too.
                widgets::checkbox_label(selected, [&] {
                    widgets::label(
                        std::string(words::kSketchUpYear) + std::to_string(sketchup.year),
                        widgets::strong());
                    widgets::label(sketchup.status_text(), widgets::weak().sized(12));
                    // The release is read without a check inside, so newer_than_release() must be
                    // true only when a release is known.
                    if (app.newer_than_release(sketchup)) {
                        widgets::label(words::downgrade_warning(app.release()->version),
                                       widgets::coloured(widgets::palette().warning).sized(12));
                    }
                });
                // Belongs to the checkbox, the control before it, so no other control may come in
                // between.
                widgets::describe_last_control([&] {
                    widgets::label(text::display_path(sketchup.plugins_dir),
                                   widgets::weak().sized(11));
                });
            });
            if (selected != target.selected) {
                app.set_selected(index, selected);
            }
        });
    });
    widgets::gap(4);
}

void manual_row(app::InstallerApp& app, const std::filesystem::path& dir, bool editable) {
    widgets::row([&] {
        widgets::label(words::kManualDir);
        widgets::label(text::display_path(dir), widgets::weak().sized(11));
        // Unlike the detected rows' disabled boxes, this button is not drawn at all when editing
        // is off.
        if (editable && widgets::small_button(words::kRemove)) {
            app.remove_manual_dir(dir);
            widgets::pass_focus_on();  // the row goes; the keyboard stays where it was
        }
    });
}

}  // namespace

void target_section(app::InstallerApp& app, bool editable) {
    widgets::gap(6);
    widgets::label(words::kTargetTitle, widgets::strong());
    widgets::gap(6);

    if (app.targets().empty() && app.manual_dirs().empty()) {
        widgets::label(words::kNoSketchUp);
        widgets::label(words::kNoSketchUpHint);
    }

    // The outer numbers keep the two lists apart and the inner ones the rows: the first detected
    // row has the ids 1, 0 and the first manual row 2, 0, so equal captions such as the remove
    // button's do not share an id.
    widgets::id_scope(1, [&] {
        for (std::size_t i = 0; i < app.targets().size(); ++i) {
            widgets::id_scope(static_cast<int>(i), [&] { detected_row(app, i, editable); });
        }
    });

    // A removal must not disturb the rows still to be drawn in this frame.
    const auto manual = app.manual_dirs();
    widgets::id_scope(2, [&] {
        for (std::size_t i = 0; i < manual.size(); ++i) {
            widgets::id_scope(static_cast<int>(i), [&] { manual_row(app, manual[i], editable); });
        }
    });

    widgets::gap(8);
    widgets::disabled_group(!editable, [&] {
        if (widgets::button(words::kPickFolder)) {
            app.pick_folder();
        }
    });
    // Asked after the button, so a problem that pick_folder() has set by its return shows in the
    // same frame, and outside the group, so it is not drawn disabled.
    if (app.pick_folder_problem()) {
        widgets::label(*app.pick_folder_problem(), widgets::coloured(widgets::palette().error));
    }
}

}  // namespace ui
