// The staged installation of one Plugins folder: the new version written out of sight, then put
// in place by renames that a cut-off run finishes from a journal.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"

// The new version is written into a hidden work folder inside the Plugins folder (so on the same
// file system), where SketchUp never looks. Once it is complete and on the storage device, a
// journal of the top-level names is written and each name is put in place by one rename: swapped
// with the old one where there is one, so that the old one lands in the work folder in the same
// step. Then the work folder, now holding the old version, is deleted (which may wait until the
// next folder of a run is written). A run cut off before the
// journal leaves nothing visible changed; one cut off between the renames is finished by the next
// start from the journal. Every step works on descriptors opened from the Plugins folder's own,
// never on a full path.
namespace install {

// Why a commit did not put the new version in place.
struct CommitFailure {
    int error = 0;                    // of the step that failed
    std::string name;                 // the top-level name it failed on, if any
    bool flush = false;               // the new version could not be written to the device
    std::optional<std::string> kept;  // the old version could not be put back: where it waits
};

class StagedInstall {
  public:
    // Makes the work folder and the staging folder in it. The caller holds the folder's lock and
    // has dealt with leftovers. The error number of the failed step.
    static std::expected<StagedInstall, int> begin(int plugins_fd);

    StagedInstall(StagedInstall&&) noexcept = default;
    StagedInstall& operator=(StagedInstall&&) = delete;
    // The work folder goes, with whatever it holds: everything staged, or after a commit the old
    // version. Only a commit that could not put the old version back leaves it for the next start.
    ~StagedInstall();

    // Where the new version is written.
    int staging_fd() const { return staging_.get(); }
    // The work folder around it, where the installation may make a file of its own for a moment.
    int work_fd() const { return work_.get(); }

    // Empties the staging folder, for writing the package again from its start.
    int clear() const { return remove_contents_at_staging(); }

    // Puts every staged top-level name in place and takes `also_remove` (old names the new
    // version does not have) out of sight; the old version waits in the work folder until this
    // goes. `shown` is the Plugins folder as shown to the user, for naming where an old version is
    // kept.
    std::optional<CommitFailure> commit(const std::vector<std::string>& also_remove,
                                        const std::filesystem::path& shown);

  private:
    StagedInstall(int plugins_fd, files::UniqueFd work, files::UniqueFd staging)
        : plugins_fd_(plugins_fd), work_(std::move(work)), staging_(std::move(staging)) {}
    int remove_contents_at_staging() const;

    int plugins_fd_;
    files::UniqueFd work_;
    files::UniqueFd staging_;
    bool keep_ = false;  // the work folder holds the only copy of the old version
};

// A folder at the top of the Plugins folder that the package writes into, other than the Korva
// folder, keeps what the package does not replace: whatever the old folder `old_dir` holds that
// the staged folder `new_dir` does not is carried into it, files as second names of the same
// files (copied where the system refuses that), folders made anew, links as links. `shown` is
// the old folder as shown to the user. The message of the first conflict (a folder of the
// package where the old one has something else, or the other way round) or failure.
std::optional<std::string> carry_over(int old_dir, int new_dir, const std::filesystem::path& shown);

// The message of a lock that could not be taken.
std::string lock_failure(const std::filesystem::path& plugins_dir, int error);

// Finishes what a run cut off between the renames of its commit left (or undoes it, when that
// run had begun to put the old version back), and removes a work folder of a run cut off before
// its commit. Also finishes the hidden folders of the installer's earlier design. The caller holds
// the folder's lock. 0, the error number, or kJournalDamaged: a journal that cannot be read back
// (larger than its bound, or not a regular file), left with the work folder as it is.
inline constexpr int kJournalDamaged = -1;
int recover_at(int plugins_fd);
// The journal's name in the work folder.
inline constexpr const char* kJournalName = "commit";
// The message for kJournalDamaged in this Plugins folder.
std::string journal_damaged(const std::filesystem::path& plugins_dir);

}  // namespace install
