// The install run and the uninstall both faces use, the release query and the running check as
// they reach the engine, and the progress records of a run's steps.
#include "engine/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "detect/detect.hpp"
#include "engine/install_id.hpp"
#include "engine/internal/as_owner.hpp"
#include "engine/internal/folder_commits.hpp"
#include "engine/internal/package.hpp"
#include "engine/internal/release_process.hpp"
#include "install/install.hpp"
#include "platform/platform.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace engine {

namespace install_progress {

// The done count stays at the record's default here; downloading() below builds the same stage
// with the count filled in.
Progress start_download(const Release& release) {
    return Progress{.stage = Progress::Stage::downloading,
                    .version = release.version,
                    .bytes_total = release.size};
}

Progress downloading(const Release& release, std::uint64_t bytes_done) {
    return Progress{.stage = Progress::Stage::downloading,
                    .version = release.version,
                    .bytes_done = bytes_done,
                    .bytes_total = release.size};
}

Progress verifying() {
    return Progress{.stage = Progress::Stage::verifying};
}

// The index counts from zero, as run_install passes its loop variable: the second of three folders
// is index 1 with count 3.
Progress installing(const std::filesystem::path& plugins_dir, std::size_t index,
                    std::size_t count) {
    return Progress{.stage = Progress::Stage::installing,
                    .folder = text::display_path(plugins_dir),
                    .folder_index = index,
                    .folder_count = count};
}

}  // namespace install_progress

// The first scan serves to find the folders; the versions it read may be stale once a cut-off
// installation has been finished or undone, so the scan is repeated if that happened in at least
// one folder. When nothing was left over, the first result is returned as it is.
std::vector<SketchUpInstall> detect_sketchup_recovered(const Environment& env) {
    auto found = detect::detect_sketchup(env.roots);
    bool left = false;
    for (const auto& sketchup : found) {
        const AsOwner owner(sketchup.plugins_dir);
        // The call stands to the left of || so that it runs for each folder. Written the other way
        // round, the first recovered folder would short-circuit the rest and leave them
        // unfinished.
        left = install::finish_interrupted(sketchup.plugins_dir) || left;
    }
    return left ? detect::detect_sketchup(env.roots) : found;
}

std::vector<SketchUpInstall> detect_sketchup(const Environment& env) {
    return detect::detect_sketchup(env.roots);
}

bool sketchup_running(const Environment& env) {
    // An empty pgrep in the environment selects the overload without arguments; otherwise the
    // named program is passed on.
    return env.pgrep.empty() ? detect::sketchup_running() : detect::sketchup_running(env.pgrep);
}

std::expected<Release, std::string> query_release(const Environment& env,
                                                  const std::string& install_id) {
    return net::fetch_release(install_id, env.endpoint);
}

Job start_release_query(const Environment& env, std::string install_id, MsgSender sender,
                        std::stop_token stop) {
    // The captures are copies or moved values and no reference to env is kept, since the worker
    // may still run after the caller's environment is gone.
    return start_worker([sender = std::move(sender), id = std::move(install_id),
                         endpoint = env.endpoint, program = env.release_query_program,
                         stop = std::move(stop)] {
        // Nobody waits for the release before the window shows: its TLS set-up yields the cores
        // to the window's opening. A query program started from this thread inherits that.
        platform::as_background_work();
        // An exception leaving a thread would end the program; it becomes the query's failure.
        try {
            std::optional<std::expected<Release, std::string>> answer;
            if (!program.empty()) {
                answer = query_release_in_program(program, id, stop);
            }
            // Empty here means that no program is named or that it could not be started, and the
            // query then runs on this thread. A program that did start but failed, say with exit
            // status 1, has filled the answer with an error; that error is sent on and the service
            // is not asked a second time.
            if (!answer) {
                answer = net::fetch_release(id, endpoint, stop);
            }
            // Two layers are unwrapped: the optional, filled by now on either path, and inside it
            // the expected that holds a release or the failure message.
            if (*answer) {
                sender.send(ReleaseLoaded{std::move(**answer)});
            } else {
                sender.send(ReleaseFailed{std::move(answer->error())});
            }
        } catch (const std::exception& error) {
            sender.send(ReleaseFailed{words::unexpected_failure(error.what())});
        }
    });
}

namespace {

// The release a run installs and its checked package, or why there is none.
struct Fetched {
    std::optional<std::string> version;  // none for a local package: read back after installing
    // Each folder's installation reads through this package's one descriptor, so the package has
    // to outlive the loop over the folders in run_install.
    CheckedPackage package;
};

// The release to install: the one given, or the release service's answer.
std::expected<Release, PackageFailure> release_of(const PackageSource& source,
                                                  const Environment& env, const MsgSender& sender) {
    // A LocalPackage must not reach this function: std::get would throw std::bad_variant_access
    // for it. Both callers, fetch and plan_install, deal with that alternative first.
    if (!std::holds_alternative<FromReleaseService>(source)) {
        return std::get<Release>(source);
    }
    sender.send(Progress{.stage = Progress::Stage::querying});
    auto answer = query_release(env, make_install_id(std::chrono::system_clock::now()));
    if (!answer) {
        // The kind tells a failed query apart from the failures of fetching or checking a package,
        // which bring their own kind with them.
        return std::unexpected(PackageFailure{std::move(answer.error()), FailureKind::release});
    }
    // Sent after a query alone; a release given in the request passes through above with neither
    // this record nor the querying one.
    sender.send(Progress{.stage = Progress::Stage::release_found, .version = answer->version});
    return std::move(*answer);
}

// The two paths differ in what is known afterwards. A download carries the release's version,
// which kept_newer compares and installed() reports. A local package carries none, so kept_newer
// lets each folder through and installed() reads the version back from the folder.
std::expected<Fetched, PackageFailure> fetch(const PackageSource& source, const Environment& env,
                                             const MsgSender& sender, std::stop_token stop) {
    if (const auto* local = std::get_if<LocalPackage>(&source)) {
        auto package = open_local_package(local->file, local->sha256, sender);
        if (!package) {
            return std::unexpected(std::move(package.error()));
        }
        return Fetched{std::nullopt, std::move(*package)};
    }
    auto release = release_of(source, env, sender);
    if (!release) {
        return std::unexpected(std::move(release.error()));
    }
    auto package = fetch_package(*release, sender, env.endpoint, env.temp_root, stop);
    if (!package) {
        return std::unexpected(std::move(package.error()));
    }
    return Fetched{release->version, std::move(*package)};
}

FolderOutcome installed(const Destination& destination, const install::InstallOutcome& done,
                        const std::optional<std::string>& version) {
    // With no version from the run, the folder itself is asked, which gives the new version only
    // because the installation is in place by now. If it cannot be read there, the word for an
    // unknown version stands in, so `to` is filled either way.
    const std::string to = version ? *version
                                   : detect::installed_version(done.plugins_dir)
                                         .value_or(std::string(words::kUnknownVersion));
    return FolderOutcome{
        .destination = destination,
        .ok = true,
        .action = install_action(done.previous_version, to),
        .from = done.previous_version,
        .to = to,
        .files = done.files_written,
        .message = words::result_line(text::display_path(done.plugins_dir), done.previous_version,
                                      to, done.files_written),
    };
}

// Nothing changed hands as far as the report goes: `from` keeps the version the destination was
// listed with, and `to` stays empty.
FolderOutcome failed(const Destination& destination, std::string message) {
    return FolderOutcome{.destination = destination,
                         .ok = false,
                         .action = Action::none,
                         .from = destination.installed_version,
                         .to = std::nullopt,
                         .files = 0,
                         .message = std::move(message)};
}

// The copy is sent before the original is moved into the report; swapped, the message would carry
// a moved-from outcome. Each call adds exactly one outcome, and run_install relies on that count
// to tell which folders were not reached.
void report_folder(FolderOutcome outcome, const MsgSender& sender, RunReport& report) {
    sender.send(FolderFinished{outcome});
    report.outcomes.push_back(std::move(outcome));
}

// A folder holding a newer Korva than the run's version, left as it is; none when the run may
// install there (no version known on either side, or not newer).
std::optional<FolderOutcome> kept_newer(const Destination& destination,
                                        const std::optional<std::string>& version) {
    const auto& installed = destination.installed_version;
    // The message below dereferences the installed version unchecked, so this counts on
    // install_action answering downgrade only when a version is installed.
    if (!version || install_action(installed, *version) != Action::downgrade) {
        return std::nullopt;
    }
    return FolderOutcome{
        .destination = destination,
        .ok = true,
        .action = Action::none,
        .from = installed,
        .to = installed,
        .files = 0,
        .message =
            words::downgrade_skipped(text::display_path(destination.plugins_dir), *installed),
    };
}

}  // namespace

// Folders overlap by one step: while FolderCommits puts one in place, this thread prepares the
// next. For three folders the sender gets installing 0, finished 0, installing 1, finished 1,
// installing 2, finished 2, although folder 1 is already being written before finished 0 is sent.
// Outcomes are added in list order without gaps, which the computation of the untried folders at
// the end needs.
RunReport run_install(InstallRequest request, const Environment& env, const MsgSender& sender,
                      std::stop_token stop) {
    RunReport report;
    // True when SketchUp runs: the run ends there, every folder untried.
    const auto refused_as_running = [&] {
        // A valid future takes precedence over a look of our own, and get() blocks until the
        // caller's answer is there.
        report.sketchup_running =
            request.running_answer.valid() ? request.running_answer.get() : sketchup_running(env);
        sender.send(RunningChecked{report.sketchup_running});
        if (report.sketchup_running) {
            // The list is moved away, so the run has to return straight after a true answer, as it
            // does below.
            report.untried = std::move(request.destinations);
        }
        return report.sketchup_running;
    };
    const bool ask = request.check_running || request.running_answer.valid();
    const bool local = std::holds_alternative<LocalPackage>(request.source);
    // A local package is only read, so it is checked while the caller looks; a download waits.
    std::optional<std::expected<Fetched, PackageFailure>> checked;
    if (local) {
        // A failure is only stored here and looked at after the running check. If the package is
        // bad and the running check refuses as well, the report shows the refusal.
        checked = fetch(request.source, env, sender, stop);
    }
    if (ask && refused_as_running()) {
        return report;
    }
    // Settling may write in the folders, so it waits for the running check. It may also change the
    // list, so it has to come before the count, the indexes and the pointers taken from it below.
    settle(request.destinations);

    auto fetched = checked ? std::move(*checked) : fetch(request.source, env, sender, stop);
    // The stop is tested before the failure, so a download that ended with an error because of the
    // stop is reported as cancelled and not as failed.
    if (stop.stop_requested()) {
        report.cancelled = true;  // a partial download stays for the next run
        report.untried = std::move(request.destinations);
        return report;
    }
    if (!fetched) {
        report.failure = std::move(fetched.error().message);
        report.failure_kind = fetched.error().kind;
        report.untried = std::move(request.destinations);
        return report;
    }

    // From here to the last report the list must not grow, shrink or be moved: Placing keeps a
    // pointer to one of its elements.
    const auto& destinations = request.destinations;
    const std::size_t n = destinations.size();
    // While one folder is put in place, the next is written; what reaches the sender stays in
    // the folders' order: a folder's FolderFinished, then the next one's installing.
    FolderCommits commits;
    struct Placing {
        const Destination* destination;
        std::future<Committed> result;
    };
    // At most one folder is in flight. It is set when a folder is handed to commits and cleared by
    // report_placed before the next one is handed over.
    std::optional<Placing> placing;
    // Reports the folder being put in place, if any; false when the run stops after its failure.
    const auto report_placed = [&]() -> bool {
        // With nothing in flight there is no failure to stop for, as at the first folder or after
        // one that was kept.
        if (!placing) {
            return true;
        }
        // This refers to the list's element and not into `placing`, so it stays valid after the
        // reset below.
        const Destination& destination = *placing->destination;
        // Waits until the folder has been put in place or has failed; a future gives its result
        // once, hence the reset right after.
        auto done = placing->result.get();
        placing.reset();
        report_folder(done ? installed(destination, *done, fetched->version)
                           : failed(destination, std::move(done.error())),
                      sender, report);
        return report.outcomes.back().ok || request.on_failure != OnFailure::stop;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (stop.stop_requested()) {
            break;
        }
        const Destination& destination = destinations[i];
        if (!request.allow_downgrade) {
            if (auto kept = kept_newer(destination, fetched->version)) {
                // The folder before this one may still be in flight and has to be reported first
                // to keep the order. If it failed and the run stops there, this folder gets no
                // outcome and ends up among the untried.
                if (!report_placed()) {
                    break;
                }
                report_folder(std::move(*kept), sender, report);
                continue;
            }
        }
        // With a folder in flight, the installing record has to wait until that folder's
        // FolderFinished is out; it is then sent further down, after the writing.
        const bool announced = !placing;
        if (announced) {
            sender.send(install_progress::installing(destination.plugins_dir, i, n));
        }
        std::optional<install::PreparedInstall> prepared;
        std::string failure;
        {
            // The block ends the owner's scope before the reporting and waiting that follow, so
            // that only the writing in the folder runs under it.
            const AsOwner owner(destination.plugins_dir);
            auto written = install::prepare_rbz(fetched->package.fd.get(), destination.plugins_dir,
                                                destination.installed_version, stop);
            if (written) {
                prepared.emplace(std::move(*written));
            } else {
                failure = std::move(written.error());
            }
        }
        // The last moment a stop undoes the installation; once handed over, it is put in place.
        if (!report_placed() || stop.stop_requested()) {
            // report_placed() may wait long, so the stop is looked at again after it. Undoing
            // writes in the folder and therefore needs the owner too; the reset is explicit
            // because `prepared`, declared earlier, would otherwise be destroyed after `owner` is
            // gone.
            const AsOwner owner(destination.plugins_dir);
            prepared.reset();  // undone: the folder holds what it held before
            break;
        }
        if (!announced) {
            sender.send(install_progress::installing(destination.plugins_dir, i, n));
        }
        // A failed preparation is reported only here, behind the previous folder's result and this
        // folder's own installing record. One caused by a stop does not get this far: the break
        // above leaves the folder untried instead of failed.
        if (!prepared) {
            report_folder(failed(destination, std::move(failure)), sender, report);
            if (request.on_failure == OnFailure::stop) {
                break;
            }
            continue;
        }
        // The flag marks the end of the list: with three folders it is true for i = 2.
        placing = Placing{&destination,
                          commits.start(destination.plugins_dir, std::move(*prepared), i + 1 == n)};
    }
    (void)report_placed();
    // The report_placed() after the loop must come first, as it adds the outcome of the folder
    // still in flight. With three folders and a stop while the second is prepared, one outcome
    // exists: the run counts as cancelled, and folders 1 and 2 are untried. A stop arriving after
    // the last folder was reported cancels nothing.
    report.cancelled = report.outcomes.size() < n && stop.stop_requested();
    report.untried.assign(
        destinations.begin() + static_cast<std::ptrdiff_t>(report.outcomes.size()),
        destinations.end());
    if (fetched->package.downloaded && report.all_done()) {
        // The package goes only once every folder has it; after a failure it is kept for the
        // next run.
        std::error_code ignored;
        // A package that cannot be removed does not turn a finished installation into a failure.
        std::filesystem::remove(fetched->package.file, ignored);
    }
    return report;
}

Job start_install(InstallRequest request, Environment env, MsgSender sender, std::stop_token stop) {
    return start_worker([request = std::move(request), env = std::move(env),
                         sender = std::move(sender), stop]() mutable {
        RunReport report;
        try {
            report = run_install(std::move(request), env, sender, stop);
        } catch (const std::exception& error) {
            // The report inside run_install is lost with the exception, so outcomes already sent
            // as FolderFinished are not repeated in this one; it holds the failure message alone.
            report = RunReport{};
            report.failure = words::unexpected_failure(error.what());
        }
        // Standing after the try block, this is reached both when the run returns and when it ends
        // with a standard exception.
        sender.send(Finished{std::move(report)});
    });
}

namespace {

// Whether the folder, or the nearest parent that exists when it is new, may be written by whoever
// would write it (the owner, when root works in another account's folder).
bool writable(const std::filesystem::path& plugins_dir) {
    // Empty when no existing parent is found; the test below then answers false before the path is
    // dereferenced.
    const auto existing = paths::nearest_existing(plugins_dir);
    const AsOwner owner(plugins_dir);
    // AT_EACCESS: the ids the work would use, which for an account's folder are its own.
    return existing && ::faccessat(AT_FDCWD, existing->c_str(), W_OK, AT_EACCESS) == 0;
}

FolderOutcome planned(const Destination& destination, Action action, std::optional<std::string> to,
                      std::string line) {
    FolderOutcome outcome{.destination = destination,
                          .ok = true,
                          .action = action,
                          .from = destination.installed_version,
                          .to = std::move(to),
                          .files = 0,
                          .message = std::move(line)};
    // Checked for whatever action is planned, Action::none included. The action and version stay
    // as planned; only `ok` and the message change.
    if (!writable(destination.plugins_dir)) {
        outcome.ok = false;
        outcome.message = words::plan_not_writable(text::display_path(destination.plugins_dir));
    }
    return outcome;
}

FolderOutcome planned_install(const Destination& destination,
                              const std::optional<std::string>& version,
                              const std::optional<std::filesystem::path>& local,
                              bool allow_downgrade) {
    const std::string folder = text::display_path(destination.plugins_dir);
    const auto& from = destination.installed_version;
    // Without a version there is nothing to compare, so a folder that already holds one gets
    // Action::none and its line names the file instead; an empty folder is a fresh installation
    // whatever the version.
    if (!version) {
        // A local package's version is read only as it is installed.
        return planned(destination, from ? Action::none : Action::fresh, std::nullopt,
                       words::plan_local(folder, from, text::display_path(local.value_or(""))));
    }
    const Action action = install_action(from, *version);
    // With 2.1.0 installed and 2.0.0 offered, the plan is to leave the folder alone: `to` repeats
    // the installed version, as kept_newer reports it in a real run.
    if (action == Action::downgrade && !allow_downgrade) {
        return planned(destination, Action::none, from, words::plan_no_downgrade(folder, *from));
    }
    return planned(destination, action, version, words::plan_line(folder, from, *version));
}

}  // namespace

RunReport plan_install(InstallRequest request, const Environment& env) {
    RunReport report;
    settle(request.destinations, false);
    std::optional<std::string> version;
    std::optional<std::filesystem::path> local_file;
    // The functions shared with a real run want a sender. Only the sending end is kept, so their
    // progress records reach no one.
    const MsgSender nobody = make_channel<Msg>().first;
    if (const auto* local = std::get_if<LocalPackage>(&request.source)) {
        auto package = open_local_package(local->file, local->sha256, nobody);
        if (!package) {
            report.failure = std::move(package.error().message);
            report.failure_kind = package.error().kind;
            // A failure found before the folders are looked at leaves the outcomes empty.
            return report;
        }
        local_file = local->file;
    } else {
        auto release = release_of(request.source, env, nobody);
        if (!release) {
            report.failure = std::move(release.error().message);
            report.failure_kind = release.error().kind;
            return report;
        }
        version = release->version;
    }
    for (const auto& destination : request.destinations) {
        report.outcomes.push_back(
            planned_install(destination, version, local_file, request.allow_downgrade));
    }
    return report;
}

RunReport plan_uninstall(std::vector<Destination> destinations) {
    settle(destinations, false);
    RunReport report;
    for (const auto& destination : destinations) {
        std::error_code ignored;
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // something to remove. Either of the two entries is enough, which covers a half-removed
        // plug-in.
        const bool there = std::filesystem::exists(std::filesystem::symlink_status(
                               destination.plugins_dir / install::kFolderName, ignored)) ||
                           std::filesystem::exists(std::filesystem::symlink_status(
                               destination.plugins_dir / install::kEntryFileName, ignored));
        const std::string folder = text::display_path(destination.plugins_dir);
        // Such a folder bypasses planned(), so it is not tested for being writable: there is
        // nothing to write.
        if (!there) {
            report.outcomes.push_back(FolderOutcome{.destination = destination,
                                                    .ok = true,
                                                    .action = Action::none,
                                                    .from = destination.installed_version,
                                                    .to = std::nullopt,
                                                    .files = 0,
                                                    .message = words::plan_nothing(folder)});
            continue;
        }
        report.outcomes.push_back(
            planned(destination, Action::uninstall, std::nullopt,
                    words::plan_remove(folder, destination.installed_version)));
    }
    return report;
}

RunReport uninstall(std::vector<Destination> destinations) {
    settle(destinations);
    RunReport report;
    for (auto& destination : destinations) {
        // The lambda is called at once so that the owner's scope covers the removal and ends
        // before the outcome is put together.
        auto removed = [&] {
            const AsOwner owner(destination.plugins_dir);
            return install::uninstall_korva(destination.plugins_dir);
        }();
        FolderOutcome outcome;
        outcome.destination = destination;
        outcome.ok = removed.has_value();
        // A removal that succeeds without finding anything is `ok` with Action::none, as
        // plan_uninstall announces it.
        outcome.action = removed && removed->any ? Action::uninstall : Action::none;
        outcome.from = destination.installed_version;
        outcome.message = removed ? std::move(removed->line) : std::move(removed.error());
        report.outcomes.push_back(std::move(outcome));
    }
    return report;
}

}  // namespace engine
