// InstallerApp, the window's state and intents over the engine; the views read it and call its
// intents, the workers reach it only through the channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/release.hpp"
#include "base/sketchup_install.hpp"
#include "engine/destination.hpp"
#include "engine/environment.hpp"
#include "engine/msg.hpp"
#include "engine/run.hpp"
#include "engine/worker.hpp"
#include "platform/platform.hpp"

namespace app {

enum class Phase : std::uint8_t { Loading = 0, Ready = 1, Installing = 2, Done = 3 };

struct Target {
    SketchUpInstall sketchup;
    bool selected = true;
};

// The installer's state. Owned by the UI thread; workers report only through the channel.
class InstallerApp {
  public:
    // Construction in its fixed order: channel, install id, release worker, SketchUp scan,
    // running check. The program entry sets up the fonts before.
    static std::unique_ptr<InstallerApp> create(engine::Environment env);
    // Stops the workers and waits for them: no thread outlives the object. (The window ends the
    // process without ending the object, so a slow query never holds it open.)
    ~InstallerApp();
    InstallerApp(const InstallerApp&) = delete;
    InstallerApp& operator=(const InstallerApp&) = delete;

    // First half of every frame: applies every pending message, then says whether the loop must
    // run another frame after a delay even without input (while a worker is outstanding).
    std::optional<std::chrono::milliseconds> drain();

    void retry_release();
    // Starts an install run; does nothing while install_hint() names a reason not to.
    void start_install();
    // "取消": the run stops at the next entry, the folder being written goes back to what it held,
    // and the window returns to the working view with a notice of what was kept.
    void cancel_install();
    bool cancelling() const {
        return state_.phase == Phase::Installing && install_stop_.stop_requested();
    }
    // The window is asked to close (its close control, or a stop signal): true when it may close
    // now. During an install run the run is cancelled first, and the window closes once it has
    // rolled back (closing() says so; the loop ends when the phase has left Installing).
    bool request_close();
    bool closing() const { return closing_; }
    // "我已关闭，重新检测": a new running check, on the UI thread.
    void recheck_running();
    // From the install click until the install worker's own running check has answered. The
    // footer keeps the install row meanwhile, so that a run refused because SketchUp was started
    // in the meantime shows no progress row.
    bool checking_running() const { return checking_running_; }

    // Why an install cannot start now (no release yet, nothing chosen, SketchUp running), as the
    // hint beside the install button says it; nothing when it can.
    std::optional<std::string_view> install_hint() const;
    bool can_install() const { return !install_hint(); }

    // The clicks of the window, each one intent.
    // Back to the working view: same release, selection and folders, and the rows read again
    // from the disk so that they show what the run installed.
    void install_again();
    // Detects the SketchUp versions again, keeping each row's tick.
    void redetect();
    // Shows the folder dialog and adds the Plugins folder the picked folder stands for, unless
    // the hand-picked list already holds it. Without a dialog, says why in pick_folder_problem.
    void pick_folder();
    void add_picked_folder(const std::filesystem::path& picked);
    void remove_manual_dir(const std::filesystem::path& dir);
    void open_first_destination() const;
    void open_help() const;

    // What 开始安装 installs into: the ticked versions newest first, then the hand-picked folders
    // in the order picked (their versions are read by the run).
    std::vector<engine::Destination> destinations() const;

    // Applies one message as drain() applies the workers' messages; tests feed the application
    // through it.
    void apply(engine::Msg msg);
    // Whether a worker's message waits for the next drain().
    bool message_pending() const { return rx_.pending(); }
    // Called from a worker's thread when it sends a message that changes the view (the release,
    // the running check, the run's end), so that the loop draws the next frame at once instead
    // of at its next repaint; progress waits for the repaint.
    void wake_on_message(std::function<void()> wake);

    // Ticks or unticks a detected version's row.
    void set_selected(std::size_t target, bool selected);

    // What the window shows, read-only: every change goes through the intents above and the
    // workers' messages, so the state stays one the views know.
    const engine::Environment& env() const { return env_; }
    const std::vector<Target>& targets() const { return state_.targets; }
    const std::vector<std::filesystem::path>& manual_dirs() const { return state_.manual_dirs; }
    const std::optional<Release>& release() const { return state_.release; }
    const std::optional<std::string>& release_error() const { return state_.release_error; }
    const std::string& install_id() const { return state_.install_id; }
    Phase phase() const { return state_.phase; }
    const std::string& progress_text() const { return state_.progress_text; }
    std::optional<float> progress() const { return state_.progress; }
    const std::vector<std::string>& result_lines() const { return state_.result_lines; }
    const std::optional<std::string>& install_error() const { return state_.install_error; }
    // What a cancelled run kept.
    const std::optional<std::string>& install_notice() const { return state_.install_notice; }
    // With install_error or install_notice: the result lines of the folders the failed or
    // cancelled run finished first (they keep the new version).
    const std::vector<std::string>& finished_before_failure() const {
        return state_.finished_before_failure;
    }
    // With install_error: "未处理：{folder}" for each folder the failed run did not come to.
    const std::vector<std::string>& untried_lines() const { return state_.untried_lines; }
    // Whether the version holds a newer Korva than the release: its row warns, and starts
    // unticked.
    bool newer_than_release(const SketchUpInstall& sketchup) const;
    const std::optional<std::string>& pick_folder_problem() const {
        return state_.pick_folder_problem;
    }
    bool sketchup_open() const { return state_.sketchup_open; }

  private:
    struct State {
        std::vector<Target> targets;
        std::vector<std::filesystem::path> manual_dirs;
        std::optional<Release> release;
        std::optional<std::string> release_error;
        std::string install_id;
        Phase phase = Phase::Loading;
        std::string progress_text;
        std::optional<float> progress;
        std::vector<std::string> untried_lines;
        std::vector<std::string> result_lines;
        std::optional<std::string> install_error;
        std::optional<std::string> install_notice;
        std::vector<std::string> finished_before_failure;
        std::optional<std::string> pick_folder_problem;
        bool sketchup_open = false;
    };
    // Tests set a state straight away through this door (tests/support/app_state.hpp).
    friend struct AppStateDoor;

    InstallerApp(engine::Environment env,
                 std::pair<engine::MsgSender, engine::MsgReceiver> channel);

    // The views a finished run leads to: the done view, or the working view with the failure
    // (and the folders finished before it) or with the notice of what a cancelled run kept.
    void show_report(const engine::RunReport& report);
    // Clears what the last run's end showed: its failure, notice and folder lines.
    void forget_last_run();
    // The progress row's text and fraction, as the words module puts the record.
    void show_progress(const engine::Progress& progress);

    engine::Environment env_;
    State state_;

    // The workers' end and the UI thread's end of the one channel.
    engine::MsgSender tx_;
    engine::MsgReceiver rx_;
    std::stop_source install_stop_{std::nostopstate};
    std::stop_source query_stop_;
    std::optional<engine::Job> query_job_;
    std::optional<engine::Job> install_job_;
    bool closing_ = false;
    bool checking_running_ = false;
};

}  // namespace app
