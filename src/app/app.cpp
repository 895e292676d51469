#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "engine/install_run.hpp"
#include "words/progress.hpp"
#include "words/words.hpp"

namespace app {

namespace {

// Workers are detached at once and report only through the channel. The operating system refusing
// a thread is the one fatal failure of the application object.
template <class Body>
void spawn_detached(Body&& body) {
    try {
        std::thread(std::forward<Body>(body)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n",
                     text::error_text(error.code()).c_str());
        std::abort();
    }
}

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

InstallerApp::InstallerApp(engine::Environment environment,
                           std::pair<engine::MsgSender, engine::MsgReceiver> channel)
    : env_(std::move(environment)), tx_(std::move(channel.first)), rx_(std::move(channel.second)) {}

std::unique_ptr<InstallerApp> InstallerApp::create(engine::Environment env) {
    std::unique_ptr<InstallerApp> app(
        new InstallerApp(std::move(env), engine::make_channel<engine::Msg>()));
    app->state_.install_id = engine::make_install_id(std::chrono::system_clock::now());
    app->retry_release();  // on a fresh object this only starts the release worker
    // The scan and the running check run here, on the UI thread, while the query is under way.
    for (auto& found : engine::detect_sketchup_recovered(app->env_.roots)) {
        app->state_.targets.push_back(Target{std::move(found), true});
    }
    app->state_.sketchup_open = detect::sketchup_running(app->env_.pgrep);
    app->state_.phase = Phase::Loading;
    return app;
}

void InstallerApp::apply(engine::Msg msg) {
    std::visit(Overloaded{
                   [this](engine::ReleaseLoaded& m) {
                       state_.release = std::move(m.release);
                       state_.phase = Phase::Ready;
                   },
                   [this](engine::ReleaseFailed& m) {
                       state_.release_error = std::move(m.message);
                       state_.phase = Phase::Ready;
                   },
                   [this](engine::Progress& m) { show_progress(m); },
                   [this](engine::Finished& m) {
                       if (!m.outcome && m.outcome.error().cancelled) {
                           state_.install_notice = std::move(m.outcome.error().message);
                           state_.phase = Phase::Ready;
                       } else if (m.outcome) {
                           state_.result_lines = std::move(*m.outcome);
                           state_.phase = Phase::Done;
                       } else {
                           state_.install_error = std::move(m.outcome.error().message);
                           state_.finished_before_failure =
                               std::move(m.outcome.error().finished_lines);
                           state_.phase = Phase::Ready;
                       }
                       checking_running_ = false;
                       // Failed or not, the run changed what is installed; the rows and the
                       // next run's previous versions must say so.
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
    spawn_detached([sender = tx_, id = state_.install_id, endpoint = env_.endpoint] {
        // An exception leaving a thread would end the program; it becomes the query's failure.
        try {
            auto result = net::fetch_release(id, endpoint);
            if (result) {
                sender.send(engine::ReleaseLoaded{std::move(*result)});
            } else {
                sender.send(engine::ReleaseFailed{std::move(result.error())});
            }
        } catch (const std::exception& error) {
            sender.send(engine::ReleaseFailed{words::unexpected_failure(error.what())});
        }
    });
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
    auto dirs = destinations();
    const std::size_t first_picked = dirs.size() - state_.manual_dirs.size();
    state_.phase = Phase::Installing;
    state_.result_lines.clear();
    state_.install_error.reset();
    state_.install_notice.reset();
    state_.finished_before_failure.clear();
    show_progress(engine::Progress{.stage = engine::Progress::Stage::preparing});
    install_stop_ = std::stop_source();
    checking_running_ = true;
    // SketchUp may have been started since the last check; pgrep runs here, off the UI thread.
    spawn_detached([sender = tx_, release = *state_.release, dirs = std::move(dirs),
                    previous = previous_versions(), endpoint = env_.endpoint,
                    temp_root = env_.temp_root, pgrep = env_.pgrep, first_picked,
                    stop = install_stop_.get_token()]() mutable {
        try {
            const bool running = detect::sketchup_running(pgrep);
            sender.send(engine::RunningChecked{running});
            if (running) {
                return;
            }
            engine::settle_destinations(dirs, previous, first_picked);
            auto outcome =
                engine::run_install(release, dirs, previous, sender, endpoint, temp_root, stop);
            sender.send(engine::Finished{std::move(outcome)});
        } catch (const std::exception& error) {
            sender.send(engine::Finished{
                std::unexpected(engine::RunFailure{words::unexpected_failure(error.what()), {}})});
        }
    });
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
    state_.sketchup_open = detect::sketchup_running(env_.pgrep);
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
    for (auto& found : engine::detect_sketchup_recovered(env_.roots)) {
        bool selected = true;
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
        state_.pick_folder_problem = problem->module
                                         ? words::picker_module_unloadable(
                                               text::display_path(*problem->module), problem->error)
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
    auto dir = detect::plugins_dir_from_picked(picked);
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
        env_.open(dirs.front().native());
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

std::vector<std::filesystem::path> InstallerApp::destinations() const {
    std::vector<std::filesystem::path> out;
    for (const auto& target : state_.targets) {
        if (target.selected) {
            out.push_back(target.sketchup.plugins_dir);
        }
    }
    out.insert(out.end(), state_.manual_dirs.begin(), state_.manual_dirs.end());
    return out;
}

std::vector<std::optional<std::string>> InstallerApp::previous_versions() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& target : state_.targets) {
        if (target.selected) {
            out.push_back(target.sketchup.installed_version);
        }
    }
    out.resize(out.size() + state_.manual_dirs.size());
    return out;
}

}  // namespace app
