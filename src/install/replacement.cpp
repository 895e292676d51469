#include "install/replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "install/file_steps.hpp"
#include "install/install.hpp"

namespace install {
namespace {

constexpr const char* kJournalName = "created-names";
// The old installation: what is moved aside, and what a leftover brings back.
constexpr const char* kOldNames[] = {"Korva", "Korva.rb"};

bool is_old_name(std::string_view name) {
    return name == kOldNames[0] || name == kOldNames[1];
}

bool exists(const std::filesystem::path& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0;
}

// Makes the folder's entries reach storage. One that cannot be opened is left as it is: the flush
// only narrows what a power cut can undo.
void flush_folder(const std::filesystem::path& dir) {
    const files::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        (void)files::flush_to_storage(fd.get());
    }
}

// A name that may stand in the journal: one plain part of the Plugins folder, never ours.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name != kUpgradingName && name != kUpgradedName;
}

// The journal's names. A record cut short by a crash has no terminator and is ignored: its name
// was written before the entry, so the entry was never made.
std::vector<std::string> journal_names(const std::filesystem::path& aside) {
    std::vector<std::string> names;
    const auto content = files::read_regular_file(aside / kJournalName);
    if (!content) {
        return names;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = content->find('\0', start)) != std::string::npos;
         start = end + 1) {
        std::string name = content->substr(start, end - start);
        if (plain_name(name)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

}  // namespace

Replacement::Replacement(std::filesystem::path plugins_dir)
    : plugins_dir_(std::move(plugins_dir)), aside_(plugins_dir_ / kUpgradingName) {}

Replacement::~Replacement() {
    if (!finished_) {
        roll_back();
    }
}

int recover_leftovers(const std::filesystem::path& plugins_dir) {
    const std::filesystem::path aside = plugins_dir / kUpgradingName;
    struct stat st;
    // A complete new installation whose old copy was not deleted yet. A failure here leaves it
    // for the next run, and nothing depends on it.
    if (const auto upgraded = plugins_dir / kUpgradedName; exists(upgraded, &st)) {
        (void)remove_entry(upgraded);
    }
    if (!exists(aside, &st)) {
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        return remove_entry(aside);  // not made by us: there is nothing to bring back
    }
    // The new version never became complete: remove what it made, then bring the old one back.
    for (const std::string& name : journal_names(aside)) {
        if (const int error = remove_entry(plugins_dir / name); error != 0) {
            return error;
        }
    }
    // An old name that is in neither place was not moved yet: what stands there is the old one.
    for (const char* name : kOldNames) {
        if (!exists(aside / name, &st)) {
            continue;
        }
        // The name was free when the old one left; whatever stands there now is the new one's.
        if (const int error = remove_entry(plugins_dir / name); error != 0) {
            return error;
        }
        if (::rename((aside / name).c_str(), (plugins_dir / name).c_str()) != 0) {
            return errno;
        }
    }
    flush_folder(plugins_dir);
    return remove_entry(aside);
}

std::optional<SetAsideFailure> Replacement::begin() {
    // One that cannot be opened now is opened again at commit.
    dir_fd_.reset(::open(plugins_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (const int error = recover_leftovers(plugins_dir_); error != 0) {
        finished_ = true;
        return SetAsideFailure{false, error};
    }
    const std::filesystem::path folder = plugins_dir_ / kOldNames[0];
    const std::filesystem::path entry_file = plugins_dir_ / kOldNames[1];
    struct stat st;
    // A rename would take anything along; deleting refused what is neither a folder nor a link
    // in place of the folder, and a folder in place of the entry file, so these still fail.
    // Only a name that is not there counts as absent: taking one that cannot be looked at for
    // absent would write the new version into the old one.
    const bool has_folder = exists(folder, &st);
    if (!has_folder && errno != ENOENT) {
        finished_ = true;
        return SetAsideFailure{false, errno};
    }
    if (has_folder && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        finished_ = true;
        return SetAsideFailure{false, ENOTDIR};
    }
    const bool has_entry_file = exists(entry_file, &st);
    if (!has_entry_file && errno != ENOENT) {
        finished_ = true;
        return SetAsideFailure{true, errno};
    }
    if (has_entry_file && S_ISDIR(st.st_mode)) {
        finished_ = true;
        return SetAsideFailure{true, EISDIR};
    }
    if (!has_folder && !has_entry_file) {
        return std::nullopt;  // a fresh install: nothing to keep
    }

    // Failing to make the hidden folder is failing to move the first of the two.
    const bool first_is_entry_file = !has_folder;
    if (::mkdir(aside_.c_str(), 0777) != 0) {
        finished_ = true;
        return SetAsideFailure{first_is_entry_file, errno};
    }
    journal_fd_.reset(::open((aside_ / kJournalName).c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666));
    if (!journal_fd_.valid()) {
        const int error = errno;
        (void)remove_entry(aside_);
        finished_ = true;
        return SetAsideFailure{first_is_entry_file, error};
    }
    has_aside_ = true;
    // An old name that is absent now will be made by the new version: a later run removes it.
    if (!has_folder) {
        journal(kOldNames[0]);
    }
    if (!has_entry_file) {
        journal(kOldNames[1]);
    }
    if (has_folder && ::rename(folder.c_str(), (aside_ / kOldNames[0]).c_str()) != 0) {
        const int error = errno;
        roll_back();
        return SetAsideFailure{false, error};
    }
    moved_folder_ = has_folder;
    if (has_entry_file && ::rename(entry_file.c_str(), (aside_ / kOldNames[1]).c_str()) != 0) {
        const int error = errno;
        roll_back();
        return SetAsideFailure{true, error};
    }
    moved_entry_file_ = has_entry_file;
    // After a power cut the old installation must be found where the next run looks for it.
    (void)files::flush_to_storage(journal_fd_.get());
    flush_folder(aside_);
    flush_folder(plugins_dir_);
    return std::nullopt;
}

void Replacement::before_writing(std::string_view relative_path) {
    if (!journal_fd_.valid()) {
        return;  // nothing old to bring back after a crash, so nothing to clear away either
    }
    // The path is settled already (no "." or ".." parts): its first part is the one name it
    // touches at the top of the Plugins folder.
    std::string name(relative_path.substr(0, relative_path.find('/')));
    // The old names were settled when the old installation was put aside.
    if (!top_names_seen_.insert(name).second || !plain_name(name) || is_old_name(name)) {
        return;
    }
    struct stat st;
    if (!exists(plugins_dir_ / name, &st) && errno == ENOENT) {
        journal(name);
    }
}

void Replacement::journal(const std::string& name) {
    std::string record = name;
    record.push_back('\0');
    // One write per record, flushed before the entry is made. A failure only means a crash
    // could leave this name behind; the installation itself goes on.
    if (::write(journal_fd_.get(), record.data(), record.size()) ==
        static_cast<ssize_t>(record.size())) {
        (void)files::flush_to_storage(journal_fd_.get());
    }
}

int Replacement::commit() {
    if (!has_aside_) {
        // Nothing is deleted, so nothing can overtake the new files on their way to the device.
        // Waiting for them would cost a fresh install a quarter of its time and more.
        finished_ = true;
        return 0;
    }
    // With delayed allocation the deletion of the old version could reach the device before the
    // new version's data, and a power cut would leave neither.
    if (!dir_fd_.valid()) {
        dir_fd_.reset(::open(plugins_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir_fd_.valid()) {
            return errno;
        }
    }
    if (const int error = files::flush_file_system(dir_fd_.get()); error != 0) {
        return error;
    }
    finished_ = true;
    journal_fd_.reset();
    // Renamed first, so that from here on no later run brings the old version back.
    const std::filesystem::path upgraded = plugins_dir_ / kUpgradedName;
    if (::rename(aside_.c_str(), upgraded.c_str()) != 0) {
        (void)remove_entry(upgraded);
        if (::rename(aside_.c_str(), upgraded.c_str()) != 0) {
            (void)remove_entry(aside_);
            return 0;
        }
    }
    flush_folder(plugins_dir_);
    (void)remove_entry(upgraded);
    return 0;
}

void Replacement::roll_back() {
    finished_ = true;
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        (void)remove_entry(*it);
    }
    if (!has_aside_) {
        return;
    }
    bool restored = true;
    if (moved_folder_) {
        restored =
            ::rename((aside_ / kOldNames[0]).c_str(), (plugins_dir_ / kOldNames[0]).c_str()) == 0 &&
            restored;
    }
    if (moved_entry_file_) {
        restored =
            ::rename((aside_ / kOldNames[1]).c_str(), (plugins_dir_ / kOldNames[1]).c_str()) == 0 &&
            restored;
    }
    journal_fd_.reset();
    if (restored) {
        (void)remove_entry(aside_);
    }
    // Otherwise the folder stays as it is, and the next installation brings the old one back.
    flush_folder(plugins_dir_);
}

}  // namespace install
