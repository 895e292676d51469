// The commands of korva-install: each builds a request for the engine, shows its progress on
// standard error and its records as result lines (or one JSON object), and comes to an exit
// status.
#include "cli/run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/text.hpp"
#include "cli/accounts.hpp"
#include "cli/destinations.hpp"
#include "cli/listing.hpp"
#include "cli/log_file.hpp"
#include "cli/options.hpp"
#include "cli/results_json.hpp"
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

// Where a command's words go: the console, the log file, and whether results are JSON.
struct Output {
    Console console;
    LogFile log;
    bool json = false;
    bool quiet = false;
    RunSummary summary;
};

void print_line(std::FILE* stream, const std::string& line) {
    std::fprintf(stream, "%s\n", line.c_str());
}

// The JSON object of the run so far on standard output.
void print_results(const Output& out, const std::vector<engine::FolderOutcome>& outcomes = {},
                   const std::vector<std::string>& lines = {}) {
    std::fputs(results_json(outcomes, lines, out.summary).c_str(), out.console.out);
}

// A failure of the whole run: on standard error and in the log.
void say_failure(Output& out, const std::string& line) {
    print_line(out.console.err, line);
    out.log.line(line);
}

int failure_status(engine::FailureKind kind) {
    switch (kind) {
        case engine::FailureKind::release:
        case engine::FailureKind::network:
            return kServiceFailed;
        case engine::FailureKind::package_check:
            return kPackageRejected;
        case engine::FailureKind::other:
            break;
    }
    return kFailed;
}

// An installation on the engine's worker, started before SketchUp's running check is answered:
// the engine checks the local package meanwhile and waits for the answer before it touches a
// folder. A stop signal (Ctrl-C, SIGTERM, a closed terminal) cancels the run instead of ending
// the process in the middle of it: the folder being written rolls back first.
class StartedInstall {
  public:
    StartedInstall(engine::InstallRequest request, const engine::Environment& env)
        : stop_(std::make_shared<StopRequest>()), channel_(engine::make_channel<engine::Msg>()) {
        request.running_answer = running_.get_future().share();
        platform::on_stop_signal([stop = stop_](int signal_number) {
            stop->signal_number = signal_number;
            stop->source.request_stop();
        });
        job_.emplace(engine::start_install(std::move(request), env, channel_.first,
                                           stop_->source.get_token()));
    }
    StartedInstall(const StartedInstall&) = delete;
    StartedInstall& operator=(const StartedInstall&) = delete;
    // A run never answered (a path that left early) writes nothing, and is not waited for in vain.
    ~StartedInstall() {
        abandon();
        platform::on_stop_signal({});
    }

    // Whether SketchUp runs; true ends the run before any folder is touched.
    void answer(bool running) {
        if (!answered_) {
            answered_ = true;
            running_.set_value(running);
        }
    }
    // Ends a run that SketchUp's running stopped: its report says nothing the command shows.
    void abandon() {
        answer(true);
        job_.reset();
    }

    engine::MsgReceiver& messages() { return channel_.second; }
    engine::Job& job() { return *job_; }
    const StopRequest& stop() const { return *stop_; }

  private:
    std::shared_ptr<StopRequest> stop_;
    std::pair<engine::MsgSender, engine::MsgReceiver> channel_;
    std::promise<bool> running_;
    bool answered_ = false;
    std::optional<engine::Job> job_;
};

// Shows the started run's progress until it ends. The view takes every record as it comes and
// the bar is drawn again at most every kWorkRepaint; the run's last message ends the wait at once.
Installed with_progress(ProgressView& view, LogFile& log, StartedInstall& started) {
    engine::MsgReceiver& rx = started.messages();
    const StopRequest& stop = started.stop();
    Installed result;
    bool announced = false;
    auto next_redraw = std::chrono::steady_clock::now();
    for (bool finished = false; !finished;) {
        if (auto msg = rx.recv_until(next_redraw)) {
            if (auto* done = std::get_if<engine::Finished>(&*msg)) {
                result.report = std::move(done->report);
                finished = true;
            } else if (const auto* progress = std::get_if<engine::Progress>(&*msg);
                       progress != nullptr && !announced) {
                view.show(*progress);
                log.stage(*progress);
            }
        }
        if (!announced && stop.source.stop_requested()) {
            // Said at once, so that whoever pressed Ctrl-C sees it taken while the folder being
            // written goes back to what it was; the progress stops there.
            announced = true;
            view.finish(false);
            print_line(view.stream(), std::string(words::kCancelling));
            log.line(std::string(words::kCancelling));
        }
        // Once more at the end, so that the bar left on the screen is the last one reported.
        if (!announced && (finished || std::chrono::steady_clock::now() >= next_redraw)) {
            view.redraw();
            next_redraw = std::chrono::steady_clock::now() + engine::kWorkRepaint;
        }
    }
    started.job().wait();
    platform::on_stop_signal({});
    result.stop_signal = stop.signal_number;
    return result;
}

// The line printed for each outcome: an installation's failure gets its folder in front, every
// other message has it already. A failure is one line, its next step after a space.
std::vector<std::string> printed_lines(const engine::RunReport& report, bool installation) {
    std::vector<std::string> lines;
    for (const auto& outcome : report.outcomes) {
        if (outcome.ok) {
            lines.push_back(outcome.message);
            continue;
        }
        lines.push_back(
            installation ? words::folder_install_failed(
                               text::display_path(outcome.destination.plugins_dir), outcome.message)
                         : outcome.message);
        std::ranges::replace(lines.back(), '\n', ' ');
    }
    return lines;
}

// Prints the per-folder outcomes, or the JSON object; the exit status they come to.
int report(const Installed& installed, bool installation, ProgressView& view, Output& out) {
    const engine::RunReport& report = installed.report;
    const std::vector<std::string> lines = printed_lines(report, installation);
    const auto print_json = [&] {
        print_results(out, report.outcomes, lines);
        std::fflush(out.console.out);
    };
    if (installed.stop_signal != 0) {
        // The folders done before the stop keep the new version and get their lines; one line
        // says what was kept.
        view.finish(false);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (report.outcomes[i].ok && !out.json) {
                print_line(out.console.out, lines[i]);
            }
            out.log.line(lines[i]);
        }
        out.summary.cancelled = true;
        if (out.json) {
            print_json();
        }
        std::fflush(out.console.out);
        say_failure(out, words::install_cancelled(report.folders_changed()));
        return 128 + installed.stop_signal;
    }
    if (report.failure) {
        view.finish(false);
        say_failure(out, *report.failure);
        out.summary.error = *report.failure;
        out.summary.error_kind = failure_kind_name(report.failure_kind);
        if (out.json) {
            print_json();
        }
        return failure_status(report.failure_kind);
    }
    const bool all_done = report.all_done();
    view.finish(all_done);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!report.outcomes[i].ok) {
            print_line(out.console.err, lines[i]);
        } else if (!out.json) {
            print_line(out.console.out, lines[i]);
        }
        out.log.line(lines[i]);
    }
    if (out.json) {
        print_json();
    }
    std::fflush(out.console.out);
    return all_done ? kDone : kFailed;
}

// A run that changed folders ends with one line that accounts for every folder it was given.
int report_with_summary(const Installed& done, bool installation, ProgressView& view, Output& out) {
    const int status = report(done, installation, view, out);
    const std::size_t ok = done.report.folders_done();
    const std::string line =
        words::run_summary(ok, done.report.outcomes.size() - ok, done.report.untried.size());
    if (!out.quiet) {  // quiet: the result lines alone
        print_line(out.console.err, line);
    }
    out.log.line(line);
    return status;
}

// From the release service, or a package copied by hand: checked against the digest when one
// was given, and never removed.
engine::InstallRequest install_request(const Options& options, const Chosen& chosen) {
    engine::InstallRequest request{.destinations = chosen.destinations,
                                   .on_failure = engine::OnFailure::go_on,
                                   .allow_downgrade = options.allow_downgrade};
    if (options.package) {
        request.source = engine::LocalPackage{*options.package, options.sha256};
    }
    return request;
}

// Shows the installation started already; without one, the dry run, which asks the service (or
// checks the local package) and says what each folder would get.
int install(const Options& options, const Chosen& chosen, const engine::Environment& env,
            StartedInstall* started, Output& out) {
    ProgressView view(out.console.err, out.console.progress, out.console.columns);
    if (started == nullptr) {
        const Installed planned{engine::plan_install(install_request(options, chosen), env)};
        return report(planned, false, view, out);
    }
    const Installed installed = with_progress(view, out.log, *started);
    return report_with_summary(installed, true, view, out);
}

int uninstall(const Options& options, const Chosen& chosen, Output& out) {
    ProgressView view(out.console.err, ProgressStyle::none, out.console.columns);
    if (options.dry_run) {
        return report(Installed{engine::plan_uninstall(chosen.destinations)}, false, view, out);
    }
    return report_with_summary(Installed{engine::uninstall(chosen.destinations)}, false, view, out);
}

std::string joined(std::span<const std::string_view> args) {
    std::string line = "korva-install";
    for (const auto arg : args) {
        line += " " + std::string(arg);
    }
    return line;
}

// install and uninstall, once the options are read and the log is open.
int change(const Options& options, std::span<const std::string_view> args,
           const engine::Environment& env, Output& out) {
    out.log.line(words::log_started(joined(args)));
    const auto accounts = search_accounts(options, env, !options.dry_run);
    if (!accounts) {
        print_line(out.console.err, words::usage_error(accounts.error()));
        out.log.line(accounts.error());
        return kUsage;
    }
    const auto chosen = choose_destinations(options, *accounts);
    if (!chosen) {
        print_line(out.console.err, words::usage_error(chosen.error()));
        out.log.line(chosen.error());
        return kUsage;
    }
    if (chosen->nothing_detected) {
        const std::string line(words::kAllFoundNothing);
        say_failure(out, line);
        if (out.json) {
            out.summary.error = line;
            out.summary.error_kind = failure_kind_name(engine::FailureKind::other);
            print_results(out);
        }
        return kFailed;
    }
    // An installation starts at once, so that its package is checked while the process table is
    // read; it touches no folder before it has the answer.
    std::optional<StartedInstall> started;
    if (options.command == Command::install && !options.dry_run && !chosen->destinations.empty()) {
        started.emplace(install_request(options, *chosen), env);
    }
    const bool running = engine::sketchup_running(env);
    if (started && running) {
        started->abandon();
    } else if (started) {
        started->answer(false);
    }
    if (running) {
        const std::string line(options.command == Command::uninstall ? words::kRunningNothingRemoved
                                                                     : words::kRunningWarning);
        say_failure(out, line);
        if (out.json) {
            out.summary.error = line;
            out.summary.error_kind = "sketchup_running";
            print_results(out);
        }
        return kSketchUpRunning;
    }
    // A year that is not here is said first; the folders that are here are still worked on.
    for (const std::uint32_t year : chosen->missing_years) {
        say_failure(out, words::year_not_found(year));
        out.summary.missing_sketchup.push_back(year);
    }
    std::fflush(out.console.err);
    const int missing = chosen->missing_years.empty() ? kDone : kFailed;
    if (chosen->destinations.empty()) {
        if (out.json) {
            print_results(out);
        }
        return missing;
    }
    int status = kDone;
    if (options.command == Command::uninstall) {
        status = uninstall(options, *chosen, out);
    } else {
        if (options.quiet || options.dry_run) {
            out.console.progress = ProgressStyle::none;
        }
        out.quiet = options.quiet;
        status = install(options, *chosen, env, started ? &*started : nullptr, out);
    }
    // A stop signal's status says more than the missing year.
    return status == kDone ? missing : status;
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

    if (options->command == Command::list) {
        const auto accounts = search_accounts(*options, env, true);
        if (!accounts) {
            print_line(console.err, words::usage_error(accounts.error()));
            return kUsage;
        }
        const bool with_users = options->all_users || !options->users.empty();
        const bool running = engine::sketchup_running(env);
        const std::string listing = options->json ? list_json(*accounts, with_users, running)
                                                  : list_text(*accounts, with_users, running);
        std::fputs(listing.c_str(), console.out);
        return kDone;
    }

    // The log is opened before anything is done: a log that cannot be kept is a usage error.
    Output out;
    out.console = console;
    out.json = options->json;
    out.summary.dry_run = options->dry_run;
    if (options->log_file) {
        auto log = LogFile::open(*options->log_file);
        if (!log) {
            print_line(console.err, words::usage_error(log.error()));
            return kUsage;
        }
        out.log = std::move(*log);
    }
    const int status = change(*options, args, env, out);
    out.log.line(words::log_finished(status));
    return status;
}

}  // namespace cli
