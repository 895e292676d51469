#include "cli/run.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "cli/listing.hpp"
#include "cli/options.hpp"
#include "cli/targets.hpp"

#include "engine/install_id.hpp"
#include "engine/install_run.hpp"
#include "install/install.hpp"
#include "platform/platform.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace cli {
namespace {

// What an installation came to: a failure of the whole run, or one outcome per folder.
struct Installed {
    std::optional<std::string> failure;
    std::vector<engine::DestinationOutcome> outcomes;
    int stop_signal = 0;  // the signal that stopped the run; 0 when none did
};

// What a stop signal reaches while an installation runs. Shared with the signal thread, which
// may still hold the handler for a moment after the installation is over.
struct StopRequest {
    std::stop_source source;
    std::atomic<int> signal_number = 0;
};

using Work = std::function<Installed(const engine::MsgSender&, std::stop_token)>;

void print_line(std::FILE* stream, const std::string& line) {
    std::fprintf(stream, "%s\n", line.c_str());
}

// Runs the work on a worker thread and shows its Progress messages meanwhile, at the window's
// pace: everything pending every 100 ms, drawn once.
// A stop signal (Ctrl-C, SIGTERM, a closed terminal) cancels the work instead of ending the
// process in the middle of it: the folder being written rolls back first.
Installed with_progress(ProgressView& view, const Work& work) {
    auto [tx, rx] = engine::make_channel<engine::Msg>();
    Installed result;
    std::atomic<bool> done = false;
    const auto stop = std::make_shared<StopRequest>();
    platform::on_stop_signal([stop](int signal_number) {
        stop->signal_number = signal_number;
        stop->source.request_stop();
    });
    std::thread worker([&, sender = tx, token = stop->source.get_token()] {
        // An exception leaving the thread would abort the program; it is the run's failure.
        try {
            result = work(sender, token);
        } catch (const std::exception& error) {
            result = Installed{words::unexpected_failure(error.what()), {}};
        }
        done = true;
    });
    bool announced = false;
    for (;;) {
        const bool finished = done.load();
        while (auto msg = rx.try_recv()) {
            if (const auto* progress = std::get_if<engine::Progress>(&*msg);
                progress != nullptr && !announced) {
                view.show(*progress);
            }
        }
        if (!announced && stop->source.stop_requested()) {
            // Said at once, so that whoever pressed Ctrl-C sees it taken while the folder being
            // written goes back to what it was; the progress stops there.
            announced = true;
            view.finish(false);
            print_line(view.stream(), std::string(words::kCancelling));
        }
        if (!announced) {
            view.redraw();
        }
        if (finished) {
            break;
        }
        std::this_thread::sleep_for(engine::kWorkRepaint);
    }
    worker.join();
    platform::on_stop_signal({});
    result.stop_signal = stop->signal_number;
    return result;
}

// Prints the per-folder outcomes; the exit status they come to.
int report(const Installed& installed, const Targets& targets, ProgressView& view,
           const Console& console) {
    if (installed.stop_signal != 0) {
        // The folders done before the stop keep the new version and get their lines; one line
        // says what was kept.
        view.finish(false);
        for (const auto& outcome : installed.outcomes) {
            if (outcome) {
                print_line(console.out, *outcome);
            }
        }
        std::fflush(console.out);
        print_line(console.err, words::install_cancelled(engine::folders_done(installed.outcomes)));
        return 128 + installed.stop_signal;
    }
    if (installed.failure) {
        view.finish(false);
        print_line(console.err, *installed.failure);
        return kFailed;
    }
    const bool all_done =
        std::ranges::all_of(installed.outcomes, [](const auto& o) { return o.has_value(); });
    view.finish(all_done);
    for (std::size_t i = 0; i < installed.outcomes.size(); ++i) {
        const auto& outcome = installed.outcomes[i];
        if (outcome) {
            print_line(console.out, *outcome);
        } else {
            print_line(console.err,
                       words::folder_install_failed(text::display_path(targets.plugins_dirs[i]),
                                                    outcome.error()));
        }
    }
    std::fflush(console.out);
    return all_done ? kDone : kFailed;
}

int install_from_service(const Targets& targets, const engine::Environment& env,
                         const Console& console) {
    ProgressView querying(console.err, console.progress, console.columns);
    querying.show(engine::Progress{.stage = engine::Progress::Stage::querying});
    querying.redraw();
    const auto release =
        net::fetch_release(engine::make_install_id(std::chrono::system_clock::now()), env.endpoint);
    if (!release) {
        querying.finish(false);
        print_line(console.err, release.error());
        return kFailed;
    }
    querying.show(engine::Progress{.stage = engine::Progress::Stage::release_found,
                                   .version = release->version});

    ProgressView view(console.err, console.progress, console.columns);
    const Installed installed = with_progress(view, [&](const engine::MsgSender& sender,
                                                        std::stop_token stop) {
        auto package = engine::fetch_package(*release, sender, env.endpoint, env.temp_root, stop);
        if (!package || stop.stop_requested()) {
            return Installed{package ? std::nullopt : std::optional(std::move(package.error())),
                             {}};
        }
        Installed result{std::nullopt,
                         engine::install_package(*package, release->version, targets.plugins_dirs,
                                                 targets.previous_versions, sender,
                                                 engine::OnFailure::go_on, stop)};
        // As in the window's run, the package goes only once every folder has it.
        if (std::ranges::all_of(result.outcomes, [](const auto& o) { return o.has_value(); })) {
            std::error_code ignored;
            std::filesystem::remove(*package, ignored);
        }
        return result;
    });
    return report(installed, targets, view, console);
}

// A package copied by hand: checked against the digest when one was given, never removed.
int install_local(const std::filesystem::path& package, const std::optional<std::string>& sha256,
                  const Targets& targets, const Console& console) {
    ProgressView view(console.err, console.progress, console.columns);
    const Installed installed = with_progress(view, [&](const engine::MsgSender& sender,
                                                        std::stop_token stop) {
        // Opened once: the digest is taken through this descriptor and every folder is installed
        // from it, so the file cannot be swapped by name in between.
        const files::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) {
            return Installed{
                words::package_unreadable(text::display_path(package), text::os_error(errno)), {}};
        }
        if (sha256) {
            sender.send(engine::install_progress::verifying());
            auto digest = install::sha256_open_file(fd.get());
            if (!digest) {
                return Installed{std::move(digest.error()), {}};
            }
            if (*digest != *sha256) {
                return Installed{
                    words::local_digest_mismatch(text::display_path(package), *sha256, *digest),
                    {}};
            }
        }
        return Installed{std::nullopt,
                         engine::install_package(fd.get(), std::nullopt, targets.plugins_dirs,
                                                 targets.previous_versions, sender,
                                                 engine::OnFailure::go_on, stop)};
    });
    return report(installed, targets, view, console);
}

int uninstall(const Targets& targets, const Console& console) {
    int status = kDone;
    for (const auto& dir : targets.plugins_dirs) {
        const auto outcome = install::uninstall_korva(dir);
        if (outcome) {
            print_line(console.out, *outcome);
        } else {
            print_line(console.err, outcome.error());
            status = kFailed;
        }
    }
    return status;
}

}  // namespace

int run(std::span<const std::string_view> args, const engine::Environment& env,
        const Console& console) {
    const auto options = parse_options(args);
    if (!options) {
        print_line(console.err, words::usage_error(options.error()));
        return kUsage;
    }
    if (options->command == Command::help) {
        std::fputs(words::kCliHelp.data(), console.out);
        return kDone;
    }
    if (options->command == Command::version) {
        print_line(console.out, words::version_line(KORVA_VERSION));
        return kDone;
    }

    const auto found = engine::detect_sketchup_recovered(env.roots);
    if (options->command == Command::list) {
        const bool running = detect::sketchup_running(env.pgrep);
        const std::string listing =
            options->json ? list_json(found, running) : list_text(found, running);
        std::fputs(listing.c_str(), console.out);
        return kDone;
    }

    const auto targets = resolve_targets(*options, found);
    if (!targets) {
        print_line(console.err, words::usage_error(targets.error()));
        return kUsage;
    }
    if (detect::sketchup_running(env.pgrep)) {
        print_line(console.err, std::string(options->command == Command::uninstall
                                                ? words::kRunningNothingRemoved
                                                : words::kRunningWarning));
        return kSketchUpRunning;
    }
    // A year that is not here is said first; the folders that are here are still worked on.
    for (const std::uint32_t year : targets->missing_years) {
        print_line(console.err, words::year_not_found(year));
    }
    std::fflush(console.err);
    const int missing = targets->missing_years.empty() ? kDone : kFailed;
    if (targets->plugins_dirs.empty()) {
        return missing;
    }
    int status = kDone;
    if (options->command == Command::uninstall) {
        status = uninstall(*targets, console);
    } else {
        Console shown = console;
        if (options->quiet) {
            shown.progress = ProgressStyle::none;
        }
        status = options->package
                     ? install_local(*options->package, options->sha256, *targets, shown)
                     : install_from_service(*targets, env, shown);
    }
    // A stop signal's status says more than the missing year.
    return status == kDone ? missing : status;
}

}  // namespace cli
