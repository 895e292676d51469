// The extraction pass: the entries of a package written into the staging folder on several
// workers, failures reported as one worker in archive order would.
#include "install/internal/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/cores.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "install/internal/entry_path.hpp"
#include "install/internal/file_steps.hpp"
#include "words/words.hpp"
#include "zip/archive.hpp"

namespace install {
namespace {

constexpr std::size_t copy_buffer_size = 256 * 1024;
constexpr unsigned max_workers = 8;
constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
// Folders a worker keeps open for the entries that follow; the whole set is closed when it would
// grow past this, so that eight workers stay far below the process's limit of open files (256 by
// default on macOS). Deeper folders on the way are held one at a time.
constexpr std::size_t max_open_folders = 16;
// Memory the decoders of all workers may hold at once. One entry never needs more than this (its
// decoder refuses larger windows), so an entry always gets its share once the others are done.
constexpr std::uint64_t decoding_budget = 256 * 1024 * 1024;

// The decoders' memory, shared out among the workers: an entry that does not fit waits until
// others are done, so that a package of large windows decodes fewer entries at a time instead of
// taking more memory.
class MemoryBudget {
  public:
    void take(std::uint64_t amount) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return in_use_ == 0 || in_use_ + amount <= decoding_budget; });
        in_use_ += amount;
    }

    void give_back(std::uint64_t amount) {
        {
            std::lock_guard lock(mutex_);
            in_use_ -= amount;
        }
        freed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t in_use_ = 0;
};

// An entry's share of the budget, given back however its writing ends.
class MemoryShare {
  public:
    MemoryShare(MemoryBudget& budget, std::uint64_t amount) : budget_(budget), amount_(amount) {
        budget_.take(amount_);
    }
    ~MemoryShare() { budget_.give_back(amount_); }
    MemoryShare(const MemoryShare&) = delete;
    MemoryShare& operator=(const MemoryShare&) = delete;

  private:
    MemoryBudget& budget_;
    std::uint64_t amount_;
};

// The permission bits a new file is made with, before the file-creation mask: the entry's read
// and execute bits and its owner's write bit. Others may not be given write access to plug-in
// code, set-id and sticky bits never apply, and a mode that is not a regular file's (a link's
// 0777) says nothing about the file written from it.
mode_t creation_bits(std::optional<std::uint32_t> mode) {
    constexpr std::uint32_t type_bits = 0170000;
    constexpr std::uint32_t regular = 0100000;
    if (!mode || ((*mode & type_bits) != 0 && (*mode & type_bits) != regular)) {
        return 0666;
    }
    return static_cast<mode_t>(*mode & 0755);
}

// Why an entry failed. A failure of the system (a full disk, a quota, a folder that cannot be
// made) may depend on what other entries wrote before it; one of the entry's data does not.
struct Failure {
    std::string message;
    bool system = true;
    bool cancelled = false;  // a stop seen in the middle of an entry
};

// Makes way for a file that is replaced: the earlier file goes, so that a read-only one, or one
// with a second name elsewhere, is no obstacle. A link or a folder there is refused, with what
// opening it for writing without following it says.
int remove_for_replacing(int parent, const char* name) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    if (S_ISDIR(st.st_mode)) {
        return EISDIR;
    }
    return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : errno;
}

// One worker's own things: buffers and the folders it has open.
struct Worker {
    // Not filled in when made: most entries of a plug-in are far smaller.
    std::unique_ptr<std::byte[]> buffer_memory =
        std::make_unique_for_overwrite<std::byte[]>(copy_buffer_size);
    std::span<std::byte> buffer{buffer_memory.get(), copy_buffer_size};
    zip_reader::ReadWindow window;
    std::unordered_map<std::string, files::UniqueFd> folders;  // by path relative to the top
    // The old version's folders, the same way; an invalid descriptor where there is none.
    std::unordered_map<std::string, files::UniqueFd> old_folders;
    std::vector<std::byte> old_bytes;  // what an old file holds, beside the entry's in `buffer`
    std::uint64_t files = 0;
};

// Of the folders kept open (by path relative to `top`), the nearest on the way to `key`, and
// where the rest of the way begins in `key`; `top` itself when none is open.
std::pair<int, std::size_t> nearest_open(
    const std::unordered_map<std::string, files::UniqueFd>& open, const std::string& key, int top) {
    for (std::size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
        if (const auto it = open.find(key.substr(0, slash)); it != open.end()) {
            return {it->second.get(), slash + 1};
        }
    }
    return {top, 0};
}

// The permission bits the file-creation mask leaves of `bits`, learnt by making a file: reading
// the mask with umask() would change it for every thread for a moment.
std::optional<mode_t> bits_after_mask(int scratch) {
    constexpr const char* kProbe = "mode";
    files::UniqueFd probe(
        ::openat(scratch, kProbe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777));
    struct stat st;
    const bool known = probe.valid() && ::fstat(probe.get(), &st) == 0;
    if (probe.valid()) {
        (void)::unlinkat(scratch, kProbe, 0);
    }
    if (!known) {
        return std::nullopt;
    }
    return static_cast<mode_t>(st.st_mode & 0777);
}

class Pass {
  public:
    Pass(zip_reader::Archive& archive, const std::filesystem::path& plugins_dir, int top,
         const ExtractionPlan& plan, std::stop_token stop, int old_top,
         std::optional<mode_t> mask_leaves)
        : archive_(archive),
          plugins_dir_(plugins_dir),
          top_(top),
          old_top_(mask_leaves ? old_top : -1),
          mask_leaves_(mask_leaves.value_or(0)),
          maker_(files::maker_uid()),
          stop_(std::move(stop)),
          plan_(plan),
          count_(archive.entry_count()),
          done_(std::make_unique<std::atomic<bool>[]>(count_)) {}

    // Takes the next entry in archive order until none is left or an earlier one failed. Every
    // entry taken is marked done, also when it is skipped, since a later entry may wait for it.
    void work(Worker& worker) {
        for (;;) {
            const std::uint64_t i = next_.fetch_add(1);
            if (i >= count_) {
                return;
            }
            bool skip = i > first_failure_.load();
            if (!skip && stop_.stop_requested()) {
                cancel();
                skip = true;
            }
            if (!skip) {
                if (const auto before = plan_.same_file_before[i]) {
                    done_[*before].wait(false);
                    skip = i > first_failure_.load();
                }
            }
            std::expected<void, Failure> written;
            if (!skip) {
                try {
                    written = extract(i, worker);
                } catch (...) {
                    keep_exception(std::current_exception());
                    skip = true;
                }
            }
            done_[i].store(true);
            done_[i].notify_all();
            if (skip) {
                return;
            }
            if (!written) {
                if (written.error().cancelled) {
                    cancel();
                } else {
                    fail(i, std::move(written.error()));
                }
                return;
            }
        }
    }

    std::exception_ptr exception() const { return exception_; }

    std::optional<Failure> failure() const {
        if (cancelled_) {
            return Failure{std::string(words::kInstallCancelled), false};
        }
        if (first_failure_.load() == none) {
            return std::nullopt;
        }
        return failure_;
    }

  private:
    std::expected<void, Failure> extract(std::uint64_t index, Worker& worker) {
        auto entry = archive_.open_entry(index, &worker.window);
        if (!entry) {
            return std::unexpected(Failure{words::extract_failed(entry.error().message()), false});
        }
        const auto safe = entry->safe_path();
        if (!safe) {
            return {};  // the check pass refused such packages
        }
        // "." and ".." are settled here, never left to the file system: a link on the way
        // could take them elsewhere.
        const std::string path = normalized_path(*safe);
        if (entry->is_folder()) {
            std::string_view folder = path;
            if (folder.ends_with('/')) {
                folder.remove_suffix(1);
            }
            if (auto made = open_folder(folder, worker); !made) {
                return std::unexpected(Failure{words::folder_create_failed(
                    text::shown_path(plugins_dir_ / path), text::os_error(made.error()))});
            }
            return {};
        }
        const Reuse reused = reuse_old_file(*entry, path, worker);
        if (reused == Reuse::linked) {
            ++worker.files;
            return {};
        }
        if (reused == Reuse::read_in_part) {
            // Partly read for the comparison: from its start again.
            entry = archive_.open_entry(index, &worker.window);
            if (!entry) {
                return std::unexpected(
                    Failure{words::extract_failed(entry.error().message()), false});
            }
        }
        return write_file(*entry, path, worker);
    }

    // The old version's folder at a relative path, opened without following a link anywhere on
    // the way; -1 where there is none. Kept open like the staging folders, within the same bound.
    int open_old_folder(std::string_view folder, Worker& worker) {
        if (folder.empty()) {
            return old_top_;
        }
        std::string key(folder);
        if (const auto it = worker.old_folders.find(key); it != worker.old_folders.end()) {
            return it->second.get();
        }
        if (worker.old_folders.size() >= max_open_folders) {
            worker.old_folders.clear();
        }
        auto [parent, start] = nearest_open(worker.old_folders, key, old_top_);
        files::UniqueFd held;  // a folder on the way beyond the kept ones
        for (;;) {
            std::size_t end = key.find('/', start);
            if (end == std::string::npos) {
                end = key.size();
            }
            files::UniqueFd opened;
            if (parent >= 0) {
                opened.reset(
                    ::openat(parent, key.substr(start, end - start).c_str(), kFolderOpenFlags));
            }
            parent = opened.get();
            if (end == key.size() || worker.old_folders.size() < max_open_folders) {
                worker.old_folders.insert_or_assign(key.substr(0, end), std::move(opened));
            } else {
                held = std::move(opened);
            }
            if (end == key.size() || parent < 0) {
                return parent;
            }
            start = end + 1;
        }
    }

    // What became of an entry's old file: linked in its place, or not, with the entry either
    // untouched or read in part by the comparison.
    enum class Reuse { linked, unread, read_in_part };

    // Links the old file at the entry's place into the staging folder when it holds exactly what
    // the entry would write (see extract_entries).
    Reuse reuse_old_file(zip_reader::Entry& entry, std::string_view path, Worker& worker) {
        if (old_top_ < 0) {
            return Reuse::unread;
        }
        const std::size_t slash = path.rfind('/');
        const std::string_view folder =
            slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
        const int old_parent = open_old_folder(folder, worker);
        if (old_parent < 0 || name.empty()) {
            return Reuse::unread;
        }
        const files::UniqueFd old(
            ::openat(old_parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (!old.valid() || ::fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || st.st_uid != maker_ ||
            (st.st_mode & 07777) != (creation_bits(entry.unix_mode()) & mask_leaves_) ||
            static_cast<std::uint64_t>(st.st_size) != entry.size()) {
            return Reuse::unread;
        }
        if (!same_bytes(entry, old.get(), worker)) {
            return Reuse::read_in_part;
        }
        const auto parent = open_folder(folder, worker);
        if (!parent || ::linkat(old_parent, name.c_str(), *parent, name.c_str(), 0) != 0) {
            return Reuse::read_in_part;
        }
        // The old name may have been given to another file since it was read: what was linked
        // must be the file compared, else it goes and the entry is written.
        struct stat linked;
        if (::fstatat(*parent, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
            linked.st_dev != st.st_dev || linked.st_ino != st.st_ino) {
            (void)::unlinkat(*parent, name.c_str(), 0);
            return Reuse::read_in_part;
        }
        return Reuse::linked;
    }

    // Whether the open file holds exactly the entry's bytes, to its end. Any failure (of the
    // package's data too, which writing the entry reports) counts as a difference.
    bool same_bytes(zip_reader::Entry& entry, int fd, Worker& worker) {
        const MemoryShare share(budget_, entry.decoding_memory());
        if (worker.old_bytes.size() < worker.buffer.size()) {
            worker.old_bytes = std::vector<std::byte>(worker.buffer.size());
        }
        std::uint64_t offset = 0;
        for (;;) {
            if (stop_.stop_requested()) {
                return false;
            }
            auto got = entry.read(worker.buffer);
            if (!got) {
                return false;
            }
            // One byte more than the entry gave: the file must end where the entry does.
            const std::size_t want = *got == 0 ? 1 : *got;
            std::size_t have = 0;
            while (have < want) {
                const ssize_t n = ::pread(fd, worker.old_bytes.data() + have, want - have,
                                          static_cast<off_t>(offset + have));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                have += static_cast<std::size_t>(n);
            }
            if (*got == 0) {
                return have == 0;
            }
            if (have != *got ||
                std::memcmp(worker.old_bytes.data(), worker.buffer.data(), *got) != 0) {
                return false;
            }
            offset += *got;
        }
    }

    // The folder at a relative path, opened, with every missing folder on the way made: each part
    // is made and opened inside the one before it and never through a link. It stays open for the
    // entries that follow (no entry removes a folder). The descriptor, or the error number.
    std::expected<int, int> open_folder(std::string_view folder, Worker& worker) {
        if (folder.empty()) {
            return top_;
        }
        std::string key(folder);
        if (const auto it = worker.folders.find(key); it != worker.folders.end()) {
            return it->second.get();
        }
        if (worker.folders.size() >= max_open_folders) {
            worker.folders.clear();
        }
        // From the nearest folder on the way that is open already.
        auto [parent, start] = nearest_open(worker.folders, key, top_);
        // The folders on the way that do not fit among the kept ones: only the last is held.
        files::UniqueFd held;
        for (;;) {
            std::size_t end = key.find('/', start);
            if (end == std::string::npos) {
                end = key.size();
            }
            const std::string name = key.substr(start, end - start);
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return std::unexpected(errno);
            }
            files::UniqueFd opened(::openat(parent, name.c_str(), kFolderOpenFlags));
            if (!opened.valid()) {
                // Something else stands there (a link too): what making the folder asked for
                // would say, "exists" for the folder itself and "not a folder" below it.
                const int error = errno;
                return std::unexpected(error != ENOTDIR    ? error
                                       : end == key.size() ? EEXIST
                                                           : ENOTDIR);
            }
            parent = opened.get();
            if (end == key.size() || worker.folders.size() < max_open_folders) {
                worker.folders.insert_or_assign(key.substr(0, end), std::move(opened));
            } else {
                held = std::move(opened);
            }
            if (end == key.size()) {
                return parent;
            }
            start = end + 1;
        }
    }

    std::expected<void, Failure> write_file(zip_reader::Entry& entry, std::string_view path,
                                            Worker& worker) {
        const std::filesystem::path destination = plugins_dir_ / path;
        const std::size_t slash = path.rfind('/');
        const std::string_view folder =
            slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
        const auto parent = open_folder(folder, worker);
        if (!parent) {
            const std::filesystem::path shown = plugins_dir_ / folder;
            return std::unexpected(Failure{words::folder_create_failed(
                text::shown_path(shown), text::os_error(parent.error()))});
        }
        if (name.empty()) {
            // A name that comes back to the top, such as Korva/..: the Plugins folder itself.
            return std::unexpected(Failure{
                words::file_create_failed(text::shown_path(plugins_dir_), text::os_error(EISDIR))});
        }
        // Made new every time (an earlier file is removed first), so the mask applies.
        const mode_t bits = creation_bits(entry.unix_mode());
        // O_EXCL tells whether the file is new without asking first, and never follows a link.
        constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        files::UniqueFd file(::openat(*parent, name.c_str(), flags, bits));
        const bool existed = !file.valid() && errno == EEXIST;
        if (existed) {
            if (const int error = remove_for_replacing(*parent, name.c_str()); error != 0) {
                return std::unexpected(Failure{words::file_create_failed(
                    text::shown_path(destination), text::os_error(error))});
            }
            file.reset(::openat(*parent, name.c_str(), flags, bits));
        }
        if (!file.valid()) {
            const int error = errno;
            return std::unexpected(Failure{
                words::file_create_failed(text::shown_path(destination), text::os_error(error))});
        }
        const MemoryShare share(budget_, entry.decoding_memory());
        while (true) {
            // Seen within one buffer, so that a stop in the middle of a large entry is answered
            // at once; the staged files simply go.
            if (stop_.stop_requested()) {
                return std::unexpected(Failure{{}, false, true});
            }
            auto got = entry.read(worker.buffer);
            if (!got) {
                return std::unexpected(Failure{
                    words::file_write_failed(text::shown_path(destination), got.error().message()),
                    false});
            }
            if (*got == 0) {
                break;
            }
            if (auto error = files::write_all(file.get(), worker.buffer.first(*got))) {
                return std::unexpected(
                    Failure{words::file_write_failed(text::shown_path(destination), *error)});
            }
        }
        // The new files must be on the device before the renames that put them in place.
        if (const int error = files::order_written_file(file.get()); error != 0) {
            return std::unexpected(Failure{
                words::file_write_failed(text::shown_path(destination), text::os_error(error))});
        }
        ++worker.files;
        return {};
    }

    // A stop was asked for: no worker takes another entry.
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        first_failure_.store(0);
    }

    // Nothing may unwind out of a worker; the first exception stops all of them and is thrown
    // again once they are done.
    void keep_exception(std::exception_ptr exception) {
        std::lock_guard lock(mutex_);
        if (!exception_) {
            exception_ = std::move(exception);
        }
        first_failure_.store(0);
    }

    void fail(std::uint64_t index, Failure failure) {
        std::lock_guard lock(mutex_);
        if (index < first_failure_.load()) {
            first_failure_.store(index);
            failure_ = std::move(failure);
        }
    }

    zip_reader::Archive& archive_;
    const std::filesystem::path& plugins_dir_;
    const int top_;      // the staging folder, open
    const int old_top_;  // the Plugins folder, open, or -1: no old files are looked at
    const mode_t mask_leaves_;
    // The account the installation makes its files as, read on the thread that set it: the
    // workers inherit its file-system ids but not this.
    const uid_t maker_;
    const std::stop_token stop_;
    const ExtractionPlan& plan_;
    const std::uint64_t count_;
    std::unique_ptr<std::atomic<bool>[]> done_;  // entry i is written (or failed)
    MemoryBudget budget_;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::uint64_t> first_failure_{none};
    std::mutex mutex_;
    Failure failure_;
    bool cancelled_ = false;  // under mutex_; read once the workers are done
    std::exception_ptr exception_;
};

struct PassResult {
    std::uint64_t files = 0;
    std::optional<Failure> failure;
};

// One pass over the entries on `workers` workers (fewer when threads cannot be had).
PassResult run_pass(zip_reader::Archive& archive, const std::filesystem::path& plugins_dir, int top,
                    const ExtractionPlan& plan, unsigned workers, const std::stop_token& stop,
                    int old_top, std::optional<mode_t> mask_leaves) {
    Pass pass(archive, plugins_dir, top, plan, stop, old_top, mask_leaves);
    std::vector<Worker> own(workers);
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) {
        try {
            threads.emplace_back([&pass, &worker = own[w]] { pass.work(worker); });
        } catch (const std::system_error&) {
            break;  // no thread to spare: the others do its share
        }
    }
    pass.work(own[0]);
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (pass.exception()) {
        std::rethrow_exception(pass.exception());
    }
    PassResult result;
    for (const Worker& worker : own) {
        result.files += worker.files;
    }
    result.failure = pass.failure();
    return result;
}

}  // namespace

std::expected<std::uint64_t, std::string> extract_entries(zip_reader::Archive& archive,
                                                          const std::filesystem::path& plugins_dir,
                                                          int staging_fd,
                                                          const ExtractionPlan& plan,
                                                          std::stop_token stop, OldFiles old) {
    const std::optional<mode_t> mask_leaves =
        old.plugins_fd >= 0 && old.scratch_fd >= 0 ? bits_after_mask(old.scratch_fd) : std::nullopt;
    unsigned workers = 1;
    if (plan.parallel) {
        workers = std::min(cores::usable(), max_workers);
        workers = static_cast<unsigned>(std::min<std::uint64_t>(workers, archive.entry_count()));
        workers = std::max(workers, 1u);
    }
    PassResult result = run_pass(archive, plugins_dir, staging_fd, plan, workers, stop,
                                 old.plugins_fd, mask_leaves);
    if (workers > 1 && result.failure && result.failure->system) {
        // Which entry meets a full disk or a quota depends on what was written before it. Empty
        // the staging folder and write the entries again one after the other, so that the
        // failure reported is the one a single worker going through them in order meets.
        if (remove_contents_at(staging_fd) == 0) {
            result = run_pass(archive, plugins_dir, staging_fd, plan, 1, stop, old.plugins_fd,
                              mask_leaves);
        }
    }
    if (result.failure) {
        return std::unexpected(std::move(result.failure->message));
    }
    return result.files;
}

}  // namespace install
