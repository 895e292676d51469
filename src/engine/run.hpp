// The install run and the uninstall that the window and the command line both use: a request in,
// progress and per-folder outcome records out through the channel, and a report at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "base/release.hpp"
#include "engine/destination.hpp"
#include "engine/environment.hpp"
#include "engine/msg.hpp"
#include "engine/outcome.hpp"
#include "engine/worker.hpp"

namespace engine {

// Where the package comes from.
struct FromReleaseService {};  // ask the release service for the current release first
struct LocalPackage {          // a package file copied by hand; never removed
    std::filesystem::path file;
    std::optional<std::string> sha256;  // checked when given: the administrator's trust
};
using PackageSource = std::variant<FromReleaseService, Release, LocalPackage>;

enum class OnFailure : std::uint8_t {
    stop,   // the window: the first failing folder ends the run
    go_on,  // the command line: every folder is tried
};

struct InstallRequest {
    std::vector<Destination> destinations;
    PackageSource source = FromReleaseService{};
    OnFailure on_failure = OnFailure::stop;
    // Look once more whether SketchUp runs before anything is fetched or written (the window,
    // whose last look may be old); the answer is sent as RunningChecked.
    bool check_running = false;
    // Or the answer of a look the caller takes itself meanwhile (the command line, while a local
    // package is checked here): the run waits for it before it settles or writes anything, and
    // before a package still to be fetched is fetched. Sent as RunningChecked too.
    std::shared_future<bool> running_answer = {};
    // Install over a newer version than the release. Without it such a folder is left as it is,
    // done with Action::none: installing over it would lose the user's newer plug-in.
    bool allow_downgrade = false;
};

// One whole installation on the calling thread: the running check when asked for (a local package
// is checked beside it, since that reads only), the destinations settled, the package fetched (the
// release query, the download, its size and digest checks) or the local package checked, then each
// destination in turn. Sends Progress records and one FolderFinished per folder tried as it goes,
// and returns the report (which it does not send). The package is read through one descriptor,
// opened once it is on the disk, so that what was checked is what is installed; a downloaded
// package is removed once every folder has it. A stop request ends the run at the next entry: the
// folder being written goes back to what it held, folders already done keep the new version.
RunReport run_install(InstallRequest request, const Environment& env, const MsgSender& sender,
                      std::stop_token stop = {});

// The same on a worker; the report arrives as the last message, Finished (an exception becomes
// the run's failure there).
Job start_install(InstallRequest request, Environment env, MsgSender sender,
                  std::stop_token stop = {});

// Removes Korva from each destination (settled as for an installation), one outcome per folder;
// a folder that fails does not stop the others.
RunReport uninstall(std::vector<Destination> destinations);

// What an installation would do, without doing it: the destinations settled without finishing
// what a cut-off installation left, the release service asked (or the local package opened and
// its digest checked), and per folder the action and whether the folder can be written. Nothing
// is downloaded and nothing is written in a Plugins folder. The outcomes' messages are the "将…"
// lines; `ok` is false for a folder that cannot be written.
RunReport plan_install(InstallRequest request, const Environment& env);
// The same for an uninstall.
RunReport plan_uninstall(std::vector<Destination> destinations);

// The release service's answer, on the calling thread.
std::expected<Release, std::string> query_release(const Environment& env,
                                                  const std::string& install_id);
// The same on a worker, answered as ReleaseLoaded or ReleaseFailed; a stop request ends it within
// about a second. Where the environment names a query program, the query runs in that program's
// process (see Environment::release_query_program) with the same answers.
Job start_release_query(const Environment& env, std::string install_id, MsgSender sender,
                        std::stop_token stop = {});

// The SketchUp versions found, after what an installation cut off in their Plugins folders left
// has been finished or undone, so that the versions read are what SketchUp will load.
std::vector<SketchUpInstall> detect_sketchup_recovered(const Environment& env);

// The same without finishing anything first, for a run that must write nothing.
std::vector<SketchUpInstall> detect_sketchup(const Environment& env);

// Whether SketchUp runs now.
bool sketchup_running(const Environment& env);

// The progress records of an install run's steps.
namespace install_progress {

Progress start_download(const Release& release);
Progress downloading(const Release& release, std::uint64_t bytes_done);
Progress verifying();
Progress installing(const std::filesystem::path& plugins_dir, std::size_t index, std::size_t count);

}  // namespace install_progress

}  // namespace engine
