#pragma once

#include <optional>
#include <string_view>

#include "ui/frame.hpp"

namespace app {
class InstallerApp;
}

// The blocks the window is made of, one per file. Each draws itself from the application state
// and acts on its own clicks at once.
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

}  // namespace ui
