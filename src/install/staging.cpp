// The staged installation's work folder, its journal, the renames of the commit and the recovery
// of a commit that was cut off.
#include "install/internal/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/text.hpp"
#include "install/install.hpp"
#include "install/internal/file_steps.hpp"
#include "words/words.hpp"

namespace install {
namespace {

// Inside the work folder: the staging folder, the journal (written whole under a temporary name,
// then renamed, so it is there complete or not at all), the mark that a failed commit is being
// undone, and the place for an old name on a file system that cannot swap two names.
constexpr const char* kStagingName = "new";
constexpr const char* kJournalTempName = "commit.tmp";
constexpr const char* kUndoName = "undo";
constexpr const char* kAsideName = "old";
// The journal holds a handful of names; anything larger was not written by us.
constexpr std::size_t kMostJournalBytes = 1 << 20;

// The earlier design's hidden folder and the journal inside it.
constexpr const char* kLegacyJournalName = "created-names";
constexpr const char* kLegacyOldNames[] = {kFolderName, kEntryFileName};

// One top-level name of a commit: what it does and the identity of the file it moves (the staged
// one, or for a removal the old one), by which a later start tells whether it happened.
struct Record {
    enum Kind : char { replace = 'x', add = 'n', remove = 'r' };
    Kind kind = add;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
};

std::optional<struct stat> status_at(int dir, const char* name) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return st;
}

bool exists_at(int dir, const char* name) {
    return status_at(dir, name).has_value();
}

bool is_file_of(int dir, const Record& r) {
    const auto st = status_at(dir, r.name.c_str());
    return st && st->st_dev == r.dev && st->st_ino == r.ino;
}

CommitFailure failed(int error, bool flush = false) {
    CommitFailure failure;
    failure.error = error;
    failure.flush = flush;
    return failure;
}

// A small regular file inside an open folder, never through a link; nothing when it is absent,
// not a regular file, or larger than `limit`.
// The whole file, or ENOENT when it is not there, EFBIG when it is larger than `limit`, EINVAL
// when it is no regular file, or the error number of the open or the status.
std::expected<std::string, int> read_small_file_at(int dir, const char* name, std::size_t limit) {
    const files::UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        return std::unexpected(errno == ELOOP ? EINVAL : errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(EINVAL);
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        return std::unexpected(EFBIG);
    }
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    return content;
}

std::string encode(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) {
        out += static_cast<char>(r.kind);
        out += ' ' + std::to_string(r.dev) + ' ' + std::to_string(r.ino) + ' ' + r.name;
        out.push_back('\0');
    }
    return out;
}

// A record that does not read back whole (not ours) is left out.
std::vector<Record> decode(std::string_view text) {
    std::vector<Record> records;
    while (!text.empty()) {
        const std::size_t end = text.find('\0');
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.size() < 7 ||
            (line[0] != Record::replace && line[0] != Record::add && line[0] != Record::remove) ||
            line[1] != ' ') {
            continue;
        }
        Record r;
        r.kind = static_cast<Record::Kind>(line[0]);
        const char* p = line.data() + 2;
        const char* last = line.data() + line.size();
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        auto got = std::from_chars(p, last, dev);
        if (got.ec != std::errc() || got.ptr == last || *got.ptr != ' ') {
            continue;
        }
        got = std::from_chars(got.ptr + 1, last, ino);
        if (got.ec != std::errc() || got.ptr == last || *got.ptr != ' ') {
            continue;
        }
        r.dev = static_cast<dev_t>(dev);
        r.ino = static_cast<ino_t>(ino);
        r.name.assign(got.ptr + 1, last);
        if (r.name.empty() || r.name == "." || r.name == ".." ||
            r.name.find('/') != std::string::npos) {
            continue;
        }
        records.push_back(std::move(r));
    }
    return records;
}

// The open folders of one work folder.
struct Places {
    int plugins;
    int work;
    int staging;
    files::UniqueFd aside;  // opened (or made) when first needed
};

int aside_fd(Places& at, bool make) {
    if (!at.aside.valid()) {
        auto opened = open_own_folder(at.work, kAsideName);
        if (!opened && opened.error() == ENOENT && make) {
            opened = make_own_folder(at.work, kAsideName, 0700);
        }
        if (!opened) {
            return -opened.error();
        }
        at.aside = std::move(*opened);
    }
    return at.aside.get();
}

// Puts one name of the journal in place; done already counts as success.
int forward(Places& at, const Record& r) {
    const char* name = r.name.c_str();
    if (r.kind == Record::remove) {
        if (!is_file_of(at.plugins, r)) {
            return 0;
        }
        return move_new_at(at.plugins, name, at.staging, name);
    }
    if (is_file_of(at.plugins, r)) {
        return 0;
    }
    if (!is_file_of(at.staging, r)) {
        return ENOENT;  // the staged file is gone: nothing can be put in place
    }
    if (!exists_at(at.plugins, name)) {
        return move_new_at(at.staging, name, at.plugins, name);
    }
    const int error = exchange_at(at.staging, name, at.plugins, name);
    if (error != ENOTSUP && error != EINVAL) {
        return error;
    }
    // No swap on this file system: the old one is moved aside first, then the new one in.
    const int aside = aside_fd(at, true);
    if (aside < 0) {
        return -aside;
    }
    if (const int moved = move_new_at(at.plugins, name, aside, name); moved != 0) {
        return moved;
    }
    return move_new_at(at.staging, name, at.plugins, name);
}

// Takes one name of the journal back to what it was; never done counts as success.
int backward(Places& at, const Record& r) {
    const char* name = r.name.c_str();
    if (r.kind == Record::remove) {
        if (exists_at(at.plugins, name) || !is_file_of(at.staging, r)) {
            return 0;
        }
        return move_new_at(at.staging, name, at.plugins, name);
    }
    if (is_file_of(at.plugins, r)) {
        const int error = exists_at(at.staging, name)
                              ? exchange_at(at.plugins, name, at.staging, name)
                              : move_new_at(at.plugins, name, at.staging, name);
        if (error != 0) {
            return error;
        }
    }
    if (r.kind == Record::replace && !exists_at(at.plugins, name)) {
        const int aside = aside_fd(at, false);
        if (aside >= 0 && exists_at(aside, name)) {
            return move_new_at(aside, name, at.plugins, name);
        }
    }
    return 0;
}

// Removes the work folder with everything in it: the staged version, or after a commit the old one.
int remove_work_folder(int plugins, int work) {
    if (const int error = remove_contents_at(work); error != 0) {
        return error;
    }
    return ::unlinkat(plugins, kWorkName, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// The hidden folders of the installer's earlier design: ".Korva-upgraded" holds an old version
// whose replacement was complete, ".Korva-upgrading" the old version of one that was not, with a
// journal of the other top-level names the new one made.
int recover_legacy(int plugins) {
    if (exists_at(plugins, kUpgradedName)) {
        (void)remove_entry_at(plugins, kUpgradedName);
    }
    auto aside = open_own_folder(plugins, kUpgradingName);
    if (!aside) {
        if (aside.error() == ENOENT) {
            return 0;
        }
        if (aside.error() == ENOTDIR || aside.error() == ELOOP) {
            return remove_entry_at(plugins, kUpgradingName);  // not ours: nothing to bring back
        }
        return aside.error();
    }
    const auto journal = read_small_file_at(aside->get(), kLegacyJournalName, kMostJournalBytes);
    if (journal) {
        std::string_view rest = *journal;
        for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos;
             rest.remove_prefix(end + 1)) {
            const std::string name(rest.substr(0, end));
            if (name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos || name.starts_with(".Korva-")) {
                continue;
            }
            if (const int error = remove_entry_at(plugins, name.c_str()); error != 0) {
                return error;
            }
        }
    }
    for (const char* name : kLegacyOldNames) {
        if (!exists_at(aside->get(), name)) {
            continue;
        }
        if (const int error = remove_entry_at(plugins, name); error != 0) {
            return error;
        }
        if (::renameat(aside->get(), name, plugins, name) != 0) {
            return errno;
        }
    }
    (void)files::flush_to_storage(plugins);
    if (const int error = remove_contents_at(aside->get()); error != 0) {
        return error;
    }
    return ::unlinkat(plugins, kUpgradingName, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

std::expected<StagedInstall, int> StagedInstall::begin(int plugins_fd) {
    auto work = make_own_folder(plugins_fd, kWorkName, 0700);
    if (!work) {
        return std::unexpected(work.error());
    }
    auto staging = make_own_folder(work->get(), kStagingName, 0700);
    if (!staging) {
        const int error = staging.error();
        (void)remove_work_folder(plugins_fd, work->get());
        return std::unexpected(error);
    }
    return StagedInstall(plugins_fd, std::move(*work), std::move(*staging));
}

StagedInstall::~StagedInstall() {
    // A failure to delete leaves the rest for the next start.
    if (!keep_ && work_.valid()) {
        (void)remove_work_folder(plugins_fd_, work_.get());
    }
}

int StagedInstall::remove_contents_at_staging() const {
    return remove_contents_at(staging_.get());
}

std::optional<CommitFailure> StagedInstall::commit(const std::vector<std::string>& also_remove,
                                                   const std::filesystem::path& shown) {
    std::vector<std::string> names;
    if (const int error = list_folder(staging_.get(), names); error != 0) {
        return failed(error);
    }
    std::sort(names.begin(), names.end());
    std::vector<Record> records;
    for (const std::string& name : names) {
        const auto staged = status_at(staging_.get(), name.c_str());
        if (!staged) {
            return failed(errno);
        }
        const bool has_old = exists_at(plugins_fd_, name.c_str());
        if (!has_old && errno != ENOENT) {
            return failed(errno);
        }
        records.push_back(
            {has_old ? Record::replace : Record::add, staged->st_dev, staged->st_ino, name});
    }
    for (const std::string& name : also_remove) {
        if (std::binary_search(names.begin(), names.end(), name)) {
            continue;
        }
        if (const auto old = status_at(plugins_fd_, name.c_str())) {
            records.push_back({Record::remove, old->st_dev, old->st_ino, name});
        } else if (errno != ENOENT) {
            return failed(errno);
        }
    }

    // The journal is written before the flush so that one flush takes it to the device with the
    // new files; only its rename into place, which makes it count, waits for that. (With delayed
    // allocation the renames could otherwise reach the device before the new files' data, and a
    // power cut would show empty files under the new names.) A journal cut off before its rename
    // is a work folder without one: the next start removes it, and the old version stays.
    {
        const std::string journal = encode(records);
        if (journal.size() > kMostJournalBytes) {
            return failed(EFBIG);  // a recovery could not read it back: refused before any rename
        }
        files::UniqueFd fd(::openat(work_.get(), kJournalTempName,
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return failed(errno);
        }
        if (files::write_all(fd.get(), std::as_bytes(std::span(journal)))) {
            return failed(errno != 0 ? errno : EIO);
        }
        if (const int error = files::order_written_file(fd.get()); error != 0) {
            return failed(error);
        }
    }
    if (const int error = files::flush_file_system(plugins_fd_); error != 0) {
        return failed(error, true);
    }
    if (::renameat(work_.get(), kJournalTempName, work_.get(), kJournalName) != 0) {
        return failed(errno);
    }
    if (const int error = files::flush_to_storage(work_.get()); error != 0) {
        return failed(error);
    }

    if (phase_seam) {
        phase_seam("placing");
    }
    Places at{plugins_fd_, work_.get(), staging_.get(), {}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const int error = forward(at, records[i]);
        if (error == 0) {
            continue;
        }
        // Put back what was done, in the opposite order. The mark tells a later start to undo
        // rather than finish, should this be cut off too.
        const files::UniqueFd mark(
            ::openat(work_.get(), kUndoName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        (void)files::flush_to_storage(work_.get());
        int undo_error = 0;
        for (int round = 0; round < 2; ++round) {
            undo_error = 0;
            for (std::size_t j = i + 1; j-- > 0;) {
                if (const int e = backward(at, records[j]); e != 0 && undo_error == 0) {
                    undo_error = e;
                }
            }
            if (undo_error == 0) {
                break;
            }
        }
        (void)files::flush_to_storage(plugins_fd_);
        if (undo_error != 0) {
            keep_ = true;  // the work folder holds the old version: the next start finishes this
            CommitFailure kept = failed(error);
            kept.name = records[i].name;
            kept.kept = (shown / kWorkName).string();
            return kept;
        }
        CommitFailure failure = failed(error);
        failure.name = records[i].name;
        return failure;
    }
    (void)files::flush_to_storage(plugins_fd_);
    if (phase_seam) {
        phase_seam("placed");
    }
    return std::nullopt;
}

int recover_at(int plugins_fd) {
    if (const int error = recover_legacy(plugins_fd); error != 0) {
        return error;
    }
    auto work = open_own_folder(plugins_fd, kWorkName);
    if (!work) {
        if (work.error() == ENOENT) {
            return 0;
        }
        if (work.error() == ENOTDIR || work.error() == ELOOP) {
            return remove_entry_at(plugins_fd, kWorkName);  // not ours: removed as itself
        }
        return work.error();
    }
    const auto journal = read_small_file_at(work->get(), kJournalName, kMostJournalBytes);
    if (!journal && journal.error() != ENOENT) {
        // Written by a commit that may have moved names already: without its records nothing can
        // tell which of the two versions each name in the work folder is, so it stays for a
        // person to look at.
        return kJournalDamaged;
    }
    auto staging = open_own_folder(work->get(), kStagingName);
    if (journal && staging) {
        Places at{plugins_fd, work->get(), staging->get(), {}};
        const std::vector<Record> records = decode(*journal);
        if (exists_at(work->get(), kUndoName)) {
            for (auto it = records.rbegin(); it != records.rend(); ++it) {
                if (const int error = backward(at, *it); error != 0) {
                    return error;
                }
            }
        } else {
            for (const Record& r : records) {
                if (const int error = forward(at, r); error != 0 && error != ENOENT) {
                    return error;
                }
            }
        }
        (void)files::flush_to_storage(plugins_fd);
    }
    return remove_work_folder(plugins_fd, work->get());
}

std::string journal_damaged(const std::filesystem::path& plugins_dir) {
    return words::journal_damaged(text::shown_path(plugins_dir / kWorkName / kJournalName),
                                  text::shown_path(plugins_dir / kWorkName));
}

}  // namespace install
