// The blocks the window is made of, one per file. Each draws itself from the application state
// and acts on its own clicks at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/frame.hpp"
#include "ui/kit/fonts.hpp"

namespace app {
class InstallerApp;
}

namespace ui {

// Header: the release on offer, or that it is being fetched, or that fetching failed.
void release_row(const app::InstallerApp& app);

// Footer, by phase: the install button with its hint, the progress of a run, or the finish row.
void install_row(app::InstallerApp& app);
void progress_row(app::InstallerApp& app);
void finish_row(app::InstallerApp& app, FrameRequests& requests);

// Body of the working view, top to bottom.
void release_failure_block(app::InstallerApp& app);
void install_failure_block(const app::InstallerApp& app);
void install_notice_block(const app::InstallerApp& app);
void target_section(app::InstallerApp& app, bool editable);
void running_warning(app::InstallerApp& app);

// Body after a successful run.
void result_view(app::InstallerApp& app);

// The one button of the working view drawn as its primary action, which Return presses when no
// control has the keyboard focus: the next step the user is expected to take. (The done view's
// is always 完成; a run under way has none.)
enum class Primary : std::uint8_t { Install, Retry, Recheck };
Primary primary_action(const app::InstallerApp& app);
// A standard button, or the primary one when `primary`.
bool action_button(std::string_view text, bool primary, bool enabled = true,
                   float size = fonts::kBodySize);

}  // namespace ui
