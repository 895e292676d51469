#include "app/app.hpp"
#include "base/text.hpp"
#include "detect/detect.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "ui/same_path.hpp"
#include "ui/texts.hpp"

namespace ui {
namespace {

void detected_row(Target& target, bool editable) {
    widgets::disabled_group(!editable, [&] {
        widgets::row([&] {
            widgets::checkbox(target.selected);
            widgets::column([&] {
                const SketchUpInstall& sketchup = target.sketchup;
                widgets::label(std::string(texts::kSketchUpYear) + std::to_string(sketchup.year),
                               widgets::strong());
                widgets::label(sketchup.status_text(), widgets::weak().sized(12));
                widgets::label(text::display_path(sketchup.plugins_dir), widgets::weak().sized(11));
            });
        });
    });
    widgets::gap(4);
}

void manual_row(InstallerApp& app, const std::filesystem::path& dir, bool editable) {
    widgets::row([&] {
        widgets::label(texts::kManualDir);
        widgets::label(text::display_path(dir), widgets::weak().sized(11));
        if (editable && widgets::small_button(texts::kRemove)) {
            std::erase_if(app.manual_dirs, [&](const std::filesystem::path& entry) {
                return same_path(entry, dir);
            });
        }
    });
}

void pick_folder(InstallerApp& app) {
    if (!app.env.pick_folder) {
        return;
    }
    const auto picked = app.env.pick_folder(std::string(texts::kPickFolderTitle));
    if (!picked) {
        return;  // cancelled
    }
    auto dir = detect::plugins_dir_from_picked(*picked);
    // Only the hand-picked list is searched: a detected version's folder may stand in it too.
    for (const auto& entry : app.manual_dirs) {
        if (same_path(entry, dir)) {
            return;
        }
    }
    app.manual_dirs.push_back(std::move(dir));
}

}  // namespace

void target_section(InstallerApp& app, bool editable) {
    widgets::gap(6);
    widgets::label(texts::kTargetTitle, widgets::strong());
    widgets::gap(6);

    if (app.targets.empty() && app.manual_dirs.empty()) {
        widgets::label(texts::kNoSketchUp);
        widgets::label(texts::kNoSketchUpHint);
    }

    widgets::id_scope(1, [&] {
        for (std::size_t i = 0; i < app.targets.size(); ++i) {
            widgets::id_scope(static_cast<int>(i), [&] { detected_row(app.targets[i], editable); });
        }
    });

    // A removal must not disturb the rows still to be drawn in this frame.
    const auto manual = app.manual_dirs;
    widgets::id_scope(2, [&] {
        for (std::size_t i = 0; i < manual.size(); ++i) {
            widgets::id_scope(static_cast<int>(i), [&] { manual_row(app, manual[i], editable); });
        }
    });

    widgets::gap(8);
    widgets::disabled_group(!editable, [&] {
        if (widgets::button(texts::kPickFolder)) {
            pick_folder(app);
        }
    });
}

}  // namespace ui
