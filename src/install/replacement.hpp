#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "install/install.hpp"

namespace install {

// Why the old installation could not be put aside: which of its two names, and the error number.
struct SetAsideFailure {
    bool entry_file = false;  // false: the Korva folder; true: Korva.rb
    int error = 0;
};

// Replaces the Korva installation of one Plugins folder so that a failed or interrupted install
// never leaves the user without a working one. The old Korva folder and Korva.rb are moved into a
// hidden folder beside them instead of being deleted, and everything the new version creates is
// recorded. Unless committed, the recorded files are removed and the old installation is moved
// back when the object goes. A process killed in between leaves the hidden folder, with a journal
// of the top-level names it created; the next installation into the folder finishes or undoes it.
class Replacement {
  public:
    explicit Replacement(std::filesystem::path plugins_dir);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Deals with a leftover of an earlier run, then puts the old installation aside. On failure
    // nothing has changed but what the leftover needed.
    std::optional<SetAsideFailure> begin();

    // To be called before anything is written for an entry, with its settled relative path: notes
    // its top-level name in the journal when it does not exist yet, so that a later run can
    // remove it.
    void before_writing(std::string_view relative_path);

    // Whether an old installation was put aside, to be deleted at commit: only then must the new
    // files reach the device first.
    bool replaces_old() const { return has_aside_; }

    // Files and folders that this installation created, in the order they were made.
    std::vector<std::filesystem::path>& created() { return created_; }

    // The new version is complete: once it has reached the storage device, the old one is
    // deleted. 0, or the error number of a failed flush, after which nothing is deleted and the
    // object still undoes the installation when it goes.
    int commit();

  private:
    void roll_back();
    void journal(const std::string& name);

    std::filesystem::path plugins_dir_;
    std::filesystem::path aside_;  // the "upgrading" folder
    bool has_aside_ = false;       // this call made it and the old installation is in it
    bool moved_folder_ = false;
    bool moved_entry_file_ = false;
    bool finished_ = false;
    // The Plugins folder, open from the start, so that the flush at commit also reports a failed
    // write-back of the new files that the system met before it.
    files::UniqueFd dir_fd_;
    files::UniqueFd journal_fd_;  // other names this call creates at the top of the Plugins folder
    std::set<std::string> top_names_seen_;
    std::vector<std::filesystem::path> created_;
};

}  // namespace install
