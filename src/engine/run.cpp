// The install run and the uninstall both faces use, the release query and the running check as
// they reach the engine, and the progress records of a run's steps.
#include "engine/run.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "detect/detect.hpp"
#include "engine/install_id.hpp"
#include "engine/internal/package.hpp"
#include "install/install.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace engine {

namespace install_progress {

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

Progress installing(const std::filesystem::path& plugins_dir, std::size_t index,
                    std::size_t count) {
    return Progress{.stage = Progress::Stage::installing,
                    .folder = text::display_path(plugins_dir),
                    .folder_index = index,
                    .folder_count = count};
}

}  // namespace install_progress

std::vector<SketchUpInstall> detect_sketchup_recovered(const Environment& env) {
    auto found = detect::detect_sketchup(env.roots);
    bool left = false;
    for (const auto& sketchup : found) {
        left = install::finish_interrupted(sketchup.plugins_dir) || left;
    }
    return left ? detect::detect_sketchup(env.roots) : found;
}

bool sketchup_running(const Environment& env) {
    return detect::sketchup_running(env.pgrep);
}

std::shared_future<bool> start_running_check(const Environment& env) {
    return std::async(std::launch::async,
                      [pgrep = env.pgrep] { return detect::sketchup_running(pgrep); })
        .share();
}

std::expected<Release, std::string> query_release(const Environment& env,
                                                  const std::string& install_id) {
    return net::fetch_release(install_id, env.endpoint);
}

Job start_release_query(const Environment& env, std::string install_id, MsgSender sender) {
    return start_worker(
        [sender = std::move(sender), id = std::move(install_id), endpoint = env.endpoint] {
            // An exception leaving a thread would end the program; it becomes the query's failure.
            try {
                auto result = net::fetch_release(id, endpoint);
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

namespace {

// The release a run installs and its checked package, or why there is none.
struct Fetched {
    std::optional<std::string> version;  // none for a local package: read back after installing
    CheckedPackage package;
};

std::expected<Fetched, std::string> fetch(const PackageSource& source, const Environment& env,
                                          const MsgSender& sender, std::stop_token stop) {
    if (const auto* local = std::get_if<LocalPackage>(&source)) {
        auto package = open_local_package(local->file, local->sha256, sender);
        if (!package) {
            return std::unexpected(std::move(package.error()));
        }
        return Fetched{std::nullopt, std::move(*package)};
    }
    std::optional<Release> queried;
    if (std::holds_alternative<FromReleaseService>(source)) {
        sender.send(Progress{.stage = Progress::Stage::querying});
        auto answer = query_release(env, make_install_id(std::chrono::system_clock::now()));
        if (!answer) {
            return std::unexpected(std::move(answer.error()));
        }
        sender.send(Progress{.stage = Progress::Stage::release_found, .version = answer->version});
        queried = std::move(*answer);
    }
    const Release& release = queried ? *queried : std::get<Release>(source);
    auto package = fetch_package(release, sender, env.endpoint, env.temp_root, stop);
    if (!package) {
        return std::unexpected(std::move(package.error()));
    }
    return Fetched{release.version, std::move(*package)};
}

FolderOutcome installed(const Destination& destination, const install::InstallOutcome& done,
                        const std::optional<std::string>& version) {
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

}  // namespace

RunReport run_install(InstallRequest request, const Environment& env, const MsgSender& sender,
                      std::stop_token stop) {
    RunReport report;
    if (request.check_running) {
        report.sketchup_running = sketchup_running(env);
        sender.send(RunningChecked{report.sketchup_running});
        if (report.sketchup_running) {
            return report;
        }
    }
    // A local package is only read while it is checked, so that happens while the running check
    // started earlier is still under way; a download waits for its answer.
    std::optional<std::expected<Fetched, std::string>> checked_early;
    if (request.running_check.valid()) {
        if (std::holds_alternative<LocalPackage>(request.source)) {
            checked_early = fetch(request.source, env, sender, stop);
        }
        report.sketchup_running = request.running_check.get();
        sender.send(RunningChecked{report.sketchup_running});
        if (report.sketchup_running) {
            return report;
        }
    }
    settle(request.destinations);

    auto fetched =
        checked_early ? std::move(*checked_early) : fetch(request.source, env, sender, stop);
    if (stop.stop_requested()) {
        report.cancelled = true;  // a partial download stays for the next run
        return report;
    }
    if (!fetched) {
        report.failure = std::move(fetched.error());
        return report;
    }

    const auto& destinations = request.destinations;
    const std::size_t n = destinations.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (stop.stop_requested()) {
            break;
        }
        const Destination& destination = destinations[i];
        sender.send(install_progress::installing(destination.plugins_dir, i, n));
        auto done = install::install_rbz(fetched->package.fd.get(), destination.plugins_dir,
                                         destination.installed_version, stop);
        if (!done && stop.stop_requested()) {
            break;  // rolled back: the folder holds what it held before
        }
        FolderOutcome outcome;
        if (done) {
            outcome = installed(destination, *done, fetched->version);
        } else {
            outcome.destination = destination;
            outcome.from = destination.installed_version;
            outcome.message = std::move(done.error());
        }
        sender.send(FolderFinished{outcome});
        report.outcomes.push_back(std::move(outcome));
        if (!report.outcomes.back().ok && request.on_failure == OnFailure::stop) {
            break;
        }
    }
    report.cancelled = report.outcomes.size() < n && stop.stop_requested();
    if (fetched->package.downloaded && report.all_done()) {
        // The package goes only once every folder has it; after a failure it is kept for the
        // next run.
        std::error_code ignored;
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
            report = RunReport{};
            report.failure = words::unexpected_failure(error.what());
        }
        sender.send(Finished{std::move(report)});
    });
}

RunReport uninstall(std::vector<Destination> destinations) {
    settle(destinations);
    RunReport report;
    for (auto& destination : destinations) {
        auto removed = install::uninstall_korva(destination.plugins_dir);
        FolderOutcome outcome;
        outcome.destination = destination;
        outcome.ok = removed.has_value();
        outcome.action = removed && removed->any ? Action::uninstall : Action::none;
        outcome.from = destination.installed_version;
        outcome.message = removed ? std::move(removed->line) : std::move(removed.error());
        report.outcomes.push_back(std::move(outcome));
    }
    return report;
}

}  // namespace engine
