#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "engine/install_run.hpp"
#include "words/words.hpp"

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

InstallerApp::InstallerApp(Environment environment, std::pair<MsgSender, MsgReceiver> channel)
    : env(std::move(environment)), tx_(std::move(channel.first)), rx_(std::move(channel.second)) {}

std::unique_ptr<InstallerApp> InstallerApp::create(Environment env) {
    std::unique_ptr<InstallerApp> app(new InstallerApp(std::move(env), make_channel<Msg>()));
    app->install_id = make_install_id(std::chrono::system_clock::now());
    app->retry_release();  // on a fresh object this only starts the release worker
    // The scan and the running check run here, on the UI thread, while the query is under way.
    for (auto& found : detect_sketchup_recovered(app->env.roots)) {
        app->targets.push_back(Target{std::move(found), true});
    }
    app->sketchup_open = detect::sketchup_running(app->env.pgrep);
    app->phase = Phase::Loading;
    return app;
}

void InstallerApp::apply(Msg msg) {
    std::visit(Overloaded{
                   [this](ReleaseLoaded& m) {
                       release = std::move(m.release);
                       phase = Phase::Ready;
                   },
                   [this](ReleaseFailed& m) {
                       release_error = std::move(m.message);
                       phase = Phase::Ready;
                   },
                   [this](Progress& m) {
                       progress_text = std::move(m.text);
                       progress = m.fraction;
                   },
                   [this](Finished& m) {
                       if (!m.outcome && m.outcome.error().cancelled) {
                           install_notice = std::move(m.outcome.error().message);
                           phase = Phase::Ready;
                       } else if (m.outcome) {
                           result_lines = std::move(*m.outcome);
                           phase = Phase::Done;
                       } else {
                           install_error = std::move(m.outcome.error().message);
                           finished_before_failure = std::move(m.outcome.error().finished_lines);
                           phase = Phase::Ready;
                       }
                       checking_running_ = false;
                       // Failed or not, the run changed what is installed; the rows and the
                       // next run's previous versions must say so.
                       redetect();
                   },
                   [this](RunningChecked& m) {
                       checking_running_ = false;
                       if (m.sketchup_open) {
                           // Nothing was touched: back to the working view with the warning.
                           sketchup_open = true;
                           phase = Phase::Ready;
                       }
                   },
               },
               msg);
}

std::optional<std::chrono::milliseconds> InstallerApp::drain() {
    while (auto msg = rx_.try_recv()) {
        apply(std::move(*msg));
    }
    if (phase == Phase::Loading || phase == Phase::Installing) {
        return kWorkRepaint;
    }
    return std::nullopt;
}

void InstallerApp::retry_release() {
    release_error.reset();
    phase = Phase::Loading;
    spawn_detached([sender = tx_, id = install_id, endpoint = env.endpoint] {
        // An exception leaving a thread would end the program; it becomes the query's failure.
        try {
            auto result = api::fetch_release(id, endpoint);
            if (result) {
                sender.send(ReleaseLoaded{std::move(*result)});
            } else {
                sender.send(ReleaseFailed{std::move(result.error())});
            }
        } catch (const std::exception& error) {
            sender.send(ReleaseFailed{words::unexpected_failure(error.what())});
        }
    });
}

std::optional<std::string_view> InstallerApp::install_hint() const {
    if (!release) {
        return words::kHintWaitRelease;
    }
    if (destinations().empty()) {
        return words::kHintNoTarget;
    }
    if (sketchup_open) {
        return words::kHintQuitSketchUp;
    }
    return std::nullopt;
}

void InstallerApp::start_install() {
    if (!can_install() || phase == Phase::Installing) {
        return;
    }
    auto dirs = destinations();
    const std::size_t first_picked = dirs.size() - manual_dirs.size();
    phase = Phase::Installing;
    result_lines.clear();
    install_error.reset();
    install_notice.reset();
    finished_before_failure.clear();
    progress_text = words::kPreparingDownload;
    progress = 0.0f;
    install_stop_ = std::stop_source();
    checking_running_ = true;
    // SketchUp may have been started since the last check; pgrep runs here, off the UI thread.
    spawn_detached([sender = tx_, release = *release, dirs = std::move(dirs),
                    previous = previous_versions(), endpoint = env.endpoint,
                    temp_root = env.temp_root, pgrep = env.pgrep, first_picked,
                    stop = install_stop_.get_token()]() mutable {
        try {
            const bool running = detect::sketchup_running(pgrep);
            sender.send(RunningChecked{running});
            if (running) {
                return;
            }
            settle_destinations(dirs, previous, first_picked);
            auto outcome = run_install(release, dirs, previous, sender, endpoint, temp_root, stop);
            sender.send(Finished{std::move(outcome)});
        } catch (const std::exception& error) {
            sender.send(
                Finished{std::unexpected(RunFailure{words::unexpected_failure(error.what()), {}})});
        }
    });
}

void InstallerApp::cancel_install() {
    if (phase == Phase::Installing) {
        install_stop_.request_stop();
    }
}

bool InstallerApp::request_close() {
    if (phase != Phase::Installing) {
        return true;
    }
    closing_ = true;
    cancel_install();
    return false;
}

void InstallerApp::recheck_running() {
    sketchup_open = detect::sketchup_running(env.pgrep);
}

void InstallerApp::install_again() {
    phase = Phase::Ready;
    result_lines.clear();
    redetect();
}

void InstallerApp::redetect() {
    // The run just changed what is installed; the rows must say so. A row keeps its tick by its
    // folder, and a version that appeared meanwhile starts ticked like every new row.
    std::vector<Target> fresh;
    for (auto& found : detect_sketchup_recovered(env.roots)) {
        bool selected = true;
        for (const auto& old : targets) {
            if (paths::same_path(old.sketchup.plugins_dir, found.plugins_dir)) {
                selected = old.selected;
                break;
            }
        }
        fresh.push_back(Target{std::move(found), selected});
    }
    targets = std::move(fresh);
}

void InstallerApp::pick_folder() {
    pick_folder_problem.reset();
    if (const auto problem =
            env.folder_picker_problem ? env.folder_picker_problem() : std::nullopt) {
        pick_folder_problem = problem->module
                                  ? words::picker_module_unloadable(
                                        text::display_path(*problem->module), problem->error)
                                  : std::string(words::kPickerNoProgramFolder);
        return;
    }
    if (!env.pick_folder) {
        return;
    }
    if (const auto picked = env.pick_folder(std::string(words::kPickFolderTitle))) {
        add_picked_folder(*picked);
    }  // else cancelled
}

void InstallerApp::add_picked_folder(const std::filesystem::path& picked) {
    auto dir = detect::plugins_dir_from_picked(picked);
    // Only the hand-picked list is searched: a detected version's folder may stand in it too
    // (the install run takes each folder once). A link or a ".." step is the same folder.
    const auto folder = paths::resolved(dir);
    for (const auto& entry : manual_dirs) {
        if (paths::same_path(paths::resolved(entry), folder)) {
            return;
        }
    }
    manual_dirs.push_back(std::move(dir));
}

void InstallerApp::remove_manual_dir(const std::filesystem::path& dir) {
    std::erase_if(manual_dirs,
                  [&](const std::filesystem::path& entry) { return paths::same_path(entry, dir); });
}

void InstallerApp::open_first_destination() const {
    // The newest selected SketchUp, else the first hand-picked folder. Its bytes go to the
    // opener as they are, so a name that is not UTF-8 still opens.
    const auto dirs = destinations();
    if (!dirs.empty() && env.open) {
        env.open(dirs.front().native());
    }
}

void InstallerApp::open_help() const {
    if (env.open) {
        env.open(env.help_url);
    }
}

std::vector<std::filesystem::path> InstallerApp::destinations() const {
    std::vector<std::filesystem::path> out;
    for (const auto& target : targets) {
        if (target.selected) {
            out.push_back(target.sketchup.plugins_dir);
        }
    }
    out.insert(out.end(), manual_dirs.begin(), manual_dirs.end());
    return out;
}

std::vector<std::optional<std::string>> InstallerApp::previous_versions() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& target : targets) {
        if (target.selected) {
            out.push_back(target.sketchup.installed_version);
        }
    }
    out.resize(out.size() + manual_dirs.size());
    return out;
}
