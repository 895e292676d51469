// The commands of korva-install: each builds a request for the engine, shows its progress on
// standard error and its records as result lines, and comes to an exit status.
#include "cli/run.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/text.hpp"
#include "cli/destinations.hpp"
#include "cli/listing.hpp"
#include "cli/options.hpp"
#include "engine/run.hpp"
#include "platform/platform.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace cli {
namespace {

// What a stop signal reaches while an installation runs. Shared with the signal thread, which
// may still hold the handler for a moment after the installation is over.
struct StopRequest {
    std::stop_source source;
    std::atomic<int> signal_number = 0;
};

// A run's report and the signal that stopped it; 0 when none did.
struct Installed {
    engine::RunReport report;
    int stop_signal = 0;
};

void print_line(std::FILE* stream, const std::string& line) {
    std::fprintf(stream, "%s\n", line.c_str());
}

// Runs the request on the engine's worker and shows its progress meanwhile. The view takes
// every record as it comes and the bar is drawn again at most every kWorkRepaint; the run's last
// message ends the wait at once. A stop signal (Ctrl-C, SIGTERM, a closed terminal) cancels the
// run instead of ending the process in the middle of it: the folder being written rolls back
// first. When the request carries a running check still under way, nothing is shown before its
// answer: SketchUp not running calls cleared() and shows what came meanwhile; SketchUp running
// leaves the screen as it was, and the report says so.
Installed with_progress(ProgressView& view, engine::InstallRequest request,
                        const engine::Environment& env, const std::function<void()>& cleared) {
    auto [tx, rx] = engine::make_channel<engine::Msg>();
    const auto stop = std::make_shared<StopRequest>();
    platform::on_stop_signal([stop](int signal_number) {
        stop->signal_number = signal_number;
        stop->source.request_stop();
    });
    bool shown = !request.running_check.valid();
    std::vector<engine::Progress> held;
    auto job = engine::start_install(std::move(request), env, tx, stop->source.get_token());
    Installed result;
    bool announced = false;
    auto next_redraw = std::chrono::steady_clock::now();
    const auto show_held = [&] {
        shown = true;
        cleared();
        for (const auto& progress : held) {
            if (!announced) {
                view.show(progress);
            }
        }
        held.clear();
    };
    for (bool finished = false; !finished;) {
        if (auto msg = rx.recv_until(next_redraw)) {
            if (auto* done = std::get_if<engine::Finished>(&*msg)) {
                result.report = std::move(done->report);
                finished = true;
                // A run that failed before the answer came has no RunningChecked.
                if (!shown && !result.report.sketchup_running) {
                    show_held();
                }
            } else if (const auto* checked = std::get_if<engine::RunningChecked>(&*msg);
                       checked != nullptr && !checked->sketchup_open && !shown) {
                show_held();
            } else if (const auto* progress = std::get_if<engine::Progress>(&*msg);
                       progress != nullptr && !announced) {
                if (shown) {
                    view.show(*progress);
                } else {
                    held.push_back(*progress);
                }
            }
        }
        if (!announced && stop->source.stop_requested()) {
            // Said at once, so that whoever pressed Ctrl-C sees it taken while the folder being
            // written goes back to what it was; the progress stops there.
            announced = true;
            view.finish(false);
            print_line(view.stream(), std::string(words::kCancelling));
        }
        // Once more at the end, so that the bar left on the screen is the last one reported.
        if (!announced && shown && (finished || std::chrono::steady_clock::now() >= next_redraw)) {
            view.redraw();
            next_redraw = std::chrono::steady_clock::now() + engine::kWorkRepaint;
        } else if (!shown) {
            next_redraw = std::chrono::steady_clock::now() + engine::kWorkRepaint;
        }
    }
    job.wait();
    platform::on_stop_signal({});
    result.stop_signal = stop->signal_number;
    return result;
}

// Prints the per-folder outcomes; the exit status they come to.
int report(const Installed& installed, ProgressView& view, const Console& console) {
    const engine::RunReport& report = installed.report;
    if (installed.stop_signal != 0) {
        // The folders done before the stop keep the new version and get their lines; one line
        // says what was kept.
        view.finish(false);
        for (const auto& line : report.done_lines()) {
            print_line(console.out, line);
        }
        std::fflush(console.out);
        print_line(console.err, words::install_cancelled(report.folders_done()));
        return 128 + installed.stop_signal;
    }
    if (report.failure) {
        view.finish(false);
        print_line(console.err, *report.failure);
        return kFailed;
    }
    const bool all_done = report.all_done();
    view.finish(all_done);
    for (const auto& outcome : report.outcomes) {
        if (outcome.ok) {
            print_line(console.out, outcome.message);
        } else {
            print_line(console.err,
                       words::folder_install_failed(
                           text::display_path(outcome.destination.plugins_dir), outcome.message));
        }
    }
    std::fflush(console.out);
    return all_done ? kDone : kFailed;
}

// From the release service, or a package copied by hand: checked against the digest when one
// was given, and never removed. A running check still under way goes with the request and
// cleared() runs once it found SketchUp not running; SketchUp running is the result then.
int install(const Options& options, const Chosen& chosen, const engine::Environment& env,
            const Console& console, std::shared_future<bool> running,
            const std::function<void()>& cleared) {
    engine::InstallRequest request{.destinations = chosen.destinations,
                                   .on_failure = engine::OnFailure::go_on,
                                   .running_check = std::move(running)};
    if (options.package) {
        request.source = engine::LocalPackage{*options.package, options.sha256};
    }
    ProgressView view(console.err, console.progress, console.columns);
    const Installed installed = with_progress(view, std::move(request), env, cleared);
    if (installed.report.sketchup_running) {
        print_line(console.err, std::string(words::kRunningWarning));
        return kSketchUpRunning;
    }
    return report(installed, view, console);
}

int uninstall(const Chosen& chosen, const Console& console) {
    const auto report = engine::uninstall(chosen.destinations);
    for (const auto& outcome : report.outcomes) {
        print_line(outcome.ok ? console.out : console.err, outcome.message);
    }
    return report.all_done() ? kDone : kFailed;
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

    // Only the years and --all name detected versions; folders given by hand need no scan (what
    // a cut-off installation left in them is finished when the run settles them).
    const bool detects =
        options->command == Command::list || options->all || !options->years.empty();
    // pgrep takes longer than anything else before the work: it runs while the rest gets ready.
    std::shared_future<bool> running;
    if (detects) {
        running = engine::start_running_check(env);
    }
    const auto found =
        detects ? engine::detect_sketchup_recovered(env) : std::vector<SketchUpInstall>{};
    if (options->command == Command::list) {
        const bool is_running = running.get();
        const std::string listing =
            options->json ? list_json(found, is_running) : list_text(found, is_running);
        std::fputs(listing.c_str(), console.out);
        return kDone;
    }

    const auto chosen = choose_destinations(*options, found);
    if (!chosen) {
        print_line(console.err, words::usage_error(chosen.error()));
        return kUsage;
    }
    if (!running.valid()) {
        running = engine::start_running_check(env);
    }
    // A year that is not here is said first; the folders that are here are still worked on.
    const auto say_missing = [&] {
        for (const std::uint32_t year : chosen->missing_years) {
            print_line(console.err, words::year_not_found(year));
        }
        std::fflush(console.err);
    };
    const int missing = chosen->missing_years.empty() ? kDone : kFailed;
    // A local package is checked by the run while the running check goes on; otherwise its
    // answer comes first.
    const bool checked_meanwhile =
        options->command == Command::install && options->package && !chosen->destinations.empty();
    if (!checked_meanwhile) {
        if (running.get()) {
            print_line(console.err, std::string(options->command == Command::uninstall
                                                    ? words::kRunningNothingRemoved
                                                    : words::kRunningWarning));
            return kSketchUpRunning;
        }
        say_missing();
        running = {};
    }
    if (chosen->destinations.empty()) {
        return missing;
    }
    int status = kDone;
    if (options->command == Command::uninstall) {
        status = uninstall(*chosen, console);
    } else {
        Console shown = console;
        if (options->quiet) {
            shown.progress = ProgressStyle::none;
        }
        status = install(*options, *chosen, env, shown, std::move(running), say_missing);
    }
    // A stop signal's status, or SketchUp running, says more than the missing year.
    return status == kDone ? missing : status;
}

}  // namespace cli
