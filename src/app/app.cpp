// The window's application: its state, the intents of its clicks, and the workers' records
// applied once per frame.
#include "app/app.hpp"

#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "engine/install_id.hpp"
#include "words/progress.hpp"
#include "words/words.hpp"

namespace app {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

InstallerApp::InstallerApp(engine::Environment environment,
                           std::pair<engine::MsgSender, engine::MsgReceiver> channel)
    : env_(std::move(environment)), tx_(std::move(channel.first)), rx_(std::move(channel.second)) {}

InstallerApp::~InstallerApp() {
    query_stop_.request_stop();
    install_stop_.request_stop();
    query_job_.reset();
    install_job_.reset();
}

std::unique_ptr<InstallerApp> InstallerApp::create(engine::Environment env) {
    std::unique_ptr<InstallerApp> app(
        new InstallerApp(std::move(env), engine::make_channel<engine::Msg>()));
    app->state_.install_id = engine::make_install_id(std::chrono::system_clock::now());
    app->retry_release();  // on a fresh object this only starts the release worker
    // The scan and the running check run here, on the UI thread, while the query is under way.
    for (auto& found : engine::detect_sketchup_recovered(app->env_)) {
        app->state_.targets.push_back(Target{std::move(found), true});
    }
    app->state_.sketchup_open = engine::sketchup_running(app->env_);
    app->state_.phase = Phase::Loading;
    return app;
}

void InstallerApp::apply(engine::Msg msg) {
    std::visit(Overloaded{
                   [this](engine::ReleaseLoaded& m) {
                       state_.release = std::move(m.release);
                       state_.phase = Phase::Ready;
                       // Installing over a newer version loses the user's newer plug-in: such a
                       // row is ticked only by the user.
                       for (auto& target : state_.targets) {
                           if (newer_than_release(target.sketchup)) {
                               target.selected = false;
                           }
                       }
                   },
                   [this](engine::ReleaseFailed& m) {
                       state_.release_error = std::move(m.message);
                       state_.phase = Phase::Ready;
                   },
                   [this](engine::Progress& m) { show_progress(m); },
                   [](engine::FolderFinished&) {
                       // Shown with the report; the window lists the folders once the run is
                       // over.
                   },
                   [this](engine::Finished& m) {
                       if (m.report.sketchup_running) {
                           return;  // RunningChecked brought back the working view: nothing ran
                       }
                       show_report(m.report);
                       checking_running_ = false;
                       // Failed or not, the run changed what is installed; the rows and the
                       // next run's versions must say so.
                       redetect();
                   },
                   [this](engine::RunningChecked& m) {
                       checking_running_ = false;
                       if (m.sketchup_open) {
                           // Nothing was touched: back to the working view with the warning.
                           state_.sketchup_open = true;
                           state_.phase = Phase::Ready;
                       }
                   },
               },
               msg);
}

void InstallerApp::wake_on_message(std::function<void()> wake) {
    rx_.on_send([wake = std::move(wake)](const engine::Msg& msg) {
        if (!std::holds_alternative<engine::Progress>(msg) &&
            !std::holds_alternative<engine::FolderFinished>(msg)) {
            wake();
        }
    });
}

std::optional<std::chrono::milliseconds> InstallerApp::drain() {
    while (auto msg = rx_.try_recv()) {
        apply(std::move(*msg));
    }
    if (state_.phase == Phase::Loading || state_.phase == Phase::Installing) {
        return engine::kWorkRepaint;
    }
    return std::nullopt;
}

void InstallerApp::retry_release() {
    state_.release_error.reset();
    state_.phase = Phase::Loading;
    // A retry comes after the last query's answer: waiting for that thread is waiting for its
    // return.
    query_job_.reset();
    query_job_.emplace(
        engine::start_release_query(env_, state_.install_id, tx_, query_stop_.get_token()));
}

std::optional<std::string_view> InstallerApp::install_hint() const {
    if (!state_.release) {
        return words::kHintWaitRelease;
    }
    if (destinations().empty()) {
        return words::kHintNoTarget;
    }
    if (state_.sketchup_open) {
        return words::kHintQuitSketchUp;
    }
    return std::nullopt;
}

void InstallerApp::start_install() {
    if (!can_install() || state_.phase == Phase::Installing) {
        return;
    }
    state_.phase = Phase::Installing;
    state_.result_lines.clear();
    forget_last_run();
    show_progress(engine::Progress{.stage = engine::Progress::Stage::preparing});
    install_stop_ = std::stop_source();
    checking_running_ = true;
    // SketchUp may have been started since the last check: the run looks again, off the UI
    // thread, before it fetches anything.
    engine::InstallRequest request{.destinations = destinations(),
                                   .source = *state_.release,
                                   .on_failure = engine::OnFailure::stop,
                                   .check_running = true,
                                   // A row newer than the release is ticked only by the user.
                                   .allow_downgrade = true};
    // The window never waits for the run: its last message, Finished, ends it. The last run has
    // sent its Finished, or its refusal just before it, and is ending.
    install_job_.reset();
    install_job_.emplace(
        engine::start_install(std::move(request), env_, tx_, install_stop_.get_token()));
}

void InstallerApp::show_report(const engine::RunReport& report) {
    forget_last_run();  // each view says this run's outcome alone
    if (report.cancelled) {
        state_.install_notice = words::install_cancelled(report.folders_changed());
        state_.finished_before_failure = report.done_lines();
        state_.phase = Phase::Ready;
    } else if (report.all_done()) {
        state_.result_lines = report.done_lines();
        state_.phase = Phase::Done;
    } else {
        const auto* failed = report.first_failed();
        state_.install_error = report.failure ? *report.failure : failed->message;
        state_.finished_before_failure = report.done_lines();
        for (const auto& destination : report.untried) {
            state_.untried_lines.push_back(
                words::untried_folder(text::display_path(destination.plugins_dir)));
        }
        state_.phase = Phase::Ready;
    }
}

void InstallerApp::forget_last_run() {
    state_.install_error.reset();
    state_.install_notice.reset();
    state_.finished_before_failure.clear();
    state_.untried_lines.clear();
}

bool InstallerApp::newer_than_release(const SketchUpInstall& sketchup) const {
    return state_.release &&
           engine::install_action(sketchup.installed_version, state_.release->version) ==
               engine::Action::downgrade;
}

void InstallerApp::cancel_install() {
    if (state_.phase == Phase::Installing) {
        install_stop_.request_stop();
    }
}

bool InstallerApp::request_close() {
    if (state_.phase != Phase::Installing) {
        return true;
    }
    closing_ = true;
    cancel_install();
    return false;
}

void InstallerApp::recheck_running() {
    state_.sketchup_open = engine::sketchup_running(env_);
}

void InstallerApp::install_again() {
    state_.phase = Phase::Ready;
    state_.result_lines.clear();
    redetect();
}

void InstallerApp::redetect() {
    // The run just changed what is installed; the rows must say so. A row keeps its tick by its
    // folder, and a version that appeared meanwhile starts ticked like every new row.
    std::vector<Target> fresh;
    for (auto& found : engine::detect_sketchup_recovered(env_)) {
        bool selected = !newer_than_release(found);
        for (const auto& old : state_.targets) {
            if (paths::same_path(old.sketchup.plugins_dir, found.plugins_dir)) {
                selected = old.selected;
                break;
            }
        }
        fresh.push_back(Target{std::move(found), selected});
    }
    state_.targets = std::move(fresh);
}

void InstallerApp::pick_folder() {
    state_.pick_folder_problem.reset();
    if (const auto problem =
            env_.folder_picker_problem ? env_.folder_picker_problem() : std::nullopt) {
        state_.pick_folder_problem =
            problem->module ? words::picker_module_unloadable(
                                  text::display_path(*problem->module),
                                  problem->error_number != 0 ? text::os_error(problem->error_number)
                                                             : problem->error)
                            : std::string(words::kPickerNoProgramFolder);
        return;
    }
    if (!env_.pick_folder) {
        return;
    }
    if (const auto picked = env_.pick_folder(std::string(words::kPickFolderTitle))) {
        add_picked_folder(*picked);
    }  // else cancelled
}

void InstallerApp::add_picked_folder(const std::filesystem::path& picked) {
    auto dir = engine::Destination::picked(picked).plugins_dir;
    // Only the hand-picked list is searched: a detected version's folder may stand in it too
    // (the install run takes each folder once). A link or a ".." step is the same folder.
    const auto folder = paths::resolved(dir);
    for (const auto& entry : state_.manual_dirs) {
        if (paths::same_path(paths::resolved(entry), folder)) {
            return;
        }
    }
    state_.manual_dirs.push_back(std::move(dir));
}

void InstallerApp::remove_manual_dir(const std::filesystem::path& dir) {
    std::erase_if(state_.manual_dirs,
                  [&](const std::filesystem::path& entry) { return paths::same_path(entry, dir); });
}

void InstallerApp::open_first_destination() const {
    // The newest selected SketchUp, else the first hand-picked folder. Its bytes go to the
    // opener as they are, so a name that is not UTF-8 still opens.
    const auto dirs = destinations();
    if (!dirs.empty() && env_.open) {
        env_.open(dirs.front().plugins_dir.native());
    }
}

void InstallerApp::open_help() const {
    if (env_.open) {
        env_.open(env_.help_url);
    }
}

void InstallerApp::show_progress(const engine::Progress& progress) {
    state_.progress_text = words::progress_text(progress);
    state_.progress = words::progress_fraction(progress);
}

void InstallerApp::set_selected(std::size_t target, bool selected) {
    if (target < state_.targets.size()) {
        state_.targets[target].selected = selected;
    }
}

std::vector<engine::Destination> InstallerApp::destinations() const {
    std::vector<engine::Destination> out;
    for (const auto& target : state_.targets) {
        if (target.selected) {
            out.push_back(engine::Destination::detected(target.sketchup));
        }
    }
    for (const auto& dir : state_.manual_dirs) {
        out.push_back(engine::Destination{dir, std::nullopt, std::nullopt});
    }
    return out;
}

}  // namespace app
