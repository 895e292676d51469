// Installing a package into one Plugins folder: check it, stage it, put it in place, and finish
// what a cut-off installation left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "install/install.hpp"
#include "install/internal/entry_path.hpp"
#include "install/internal/extract.hpp"
#include "install/internal/extract_plan.hpp"
#include "install/internal/file_steps.hpp"
#include "install/internal/staging.hpp"
#include "words/words.hpp"
#include "zip/archive.hpp"

namespace install {
namespace {

// Errors SketchUp can cause by holding a file of the old version open.
bool file_in_use(int error) {
    return error == EBUSY || error == ETXTBSY;
}

bool is_korva_content(std::string_view path) {
    if (path.starts_with(kEntryFileName)) {
        return true;
    }
    if (!path.starts_with(kFolderName)) {
        return false;
    }
    const std::string_view rest = path.substr(std::string_view(kFolderName).size());
    return rest.starts_with('/') || rest.starts_with('\\');
}

std::string_view top_name(std::string_view path) {
    return path.substr(0, path.find('/'));
}

// Old names that the new version cannot take the place of, with what writing over them in place
// would have met: a Korva that is neither a folder nor a link, and at the top of the package's
// other paths a folder where the package has a file or the other way round.
// Checked before anything is written; the first in package order is reported.
std::optional<std::string> check_old_names(int top, const std::filesystem::path& plugins_dir,
                                           const std::vector<PlannedEntry>& planned) {
    struct stat st;
    if (::fstatat(top, kFolderName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
            return words::old_folder_remove_failed(text::shown_path(plugins_dir / kFolderName),
                                                   text::os_error(ENOTDIR), false);
        }
    } else if (const int error = errno; error != ENOENT) {
        return words::old_folder_remove_failed(text::shown_path(plugins_dir / kFolderName),
                                               text::os_error(error), file_in_use(error));
    }
    // An old Korva.rb of any kind, a folder too, is replaced or removed whole like the old Korva.
    if (::fstatat(top, kEntryFileName, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
        return words::old_entry_remove_failed(text::shown_path(plugins_dir / kEntryFileName),
                                              text::os_error(errno));
    }
    for (const PlannedEntry& entry : planned) {
        const std::string_view path = entry.path;
        const std::string name(top_name(path));
        if (name.empty() || name == kFolderName || name == kEntryFileName ||
            ::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const bool beneath = name.size() < path.size();
        if (beneath && !S_ISDIR(st.st_mode)) {
            const std::string_view shown = path == name + "/" ? path : std::string_view(name);
            return words::folder_create_failed(text::shown_path(plugins_dir / shown),
                                               text::os_error(EEXIST));
        }
        if (!beneath && S_ISDIR(st.st_mode)) {
            return words::file_create_failed(text::shown_path(plugins_dir / name),
                                             text::os_error(EISDIR));
        }
    }
    return std::nullopt;
}

// The work folder could not be made: reported as the first step that writes in the Plugins
// folder would have failed, taking the old version away or writing the first entry.
std::string first_write_failed(int top, const std::filesystem::path& plugins_dir,
                               const std::vector<PlannedEntry>& planned, int error) {
    struct stat st;
    if (::fstatat(top, kFolderName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return words::old_folder_remove_failed(text::shown_path(plugins_dir / kFolderName),
                                               text::os_error(error), file_in_use(error));
    }
    if (::fstatat(top, kEntryFileName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return words::old_entry_remove_failed(text::shown_path(plugins_dir / kEntryFileName),
                                              text::os_error(error));
    }
    const PlannedEntry& first = planned.front();
    const std::string_view path = first.path;
    if (first.folder || path.find('/') != std::string_view::npos) {
        const std::string_view shown = first.folder ? path : top_name(path);
        return words::folder_create_failed(text::shown_path(plugins_dir / shown),
                                           text::os_error(error));
    }
    return words::file_create_failed(text::shown_path(plugins_dir / path), text::os_error(error));
}

// Old folders beside Korva that the package writes into keep what the package does not replace.
std::optional<std::string> keep_other_names(int top, int staging,
                                            const std::filesystem::path& plugins_dir) {
    std::vector<std::string> names;
    if (const int error = list_folder(staging, names); error != 0) {
        return words::folder_create_failed(text::shown_path(plugins_dir), text::os_error(error));
    }
    for (const std::string& name : names) {
        if (name == kFolderName) {
            continue;  // the old Korva folder is replaced whole
        }
        const files::UniqueFd old_dir(::openat(top, name.c_str(), kFolderOpenFlags));
        if (!old_dir.valid()) {
            continue;  // no old folder of that name (a file, a link or nothing)
        }
        const files::UniqueFd new_dir(::openat(staging, name.c_str(), kFolderOpenFlags));
        if (!new_dir.valid()) {
            continue;  // checked before: the package has a folder there too
        }
        if (auto failure = carry_over(old_dir.get(), new_dir.get(), plugins_dir / name)) {
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The package's archive, or the message for a file that is none.
std::expected<zip_reader::Archive, std::string> open_archive(int package_fd) {
    auto archive = zip_reader::Archive::open(package_fd);
    if (!archive) {
        return std::unexpected(words::not_rbz(archive.error().message()));
    }
    return std::move(*archive);
}

}  // namespace

std::optional<std::string> check_opens_as_zip(int package_fd) {
    if (auto archive = open_archive(package_fd); !archive) {
        return std::move(archive.error());
    }
    return std::nullopt;
}

std::expected<InstallOutcome, std::string> install_rbz(const std::filesystem::path& package,
                                                       const std::filesystem::path& plugins_dir,
                                                       std::optional<std::string> previous_version,
                                                       std::stop_token stop) {
    if (stop.stop_requested()) {
        return std::unexpected(std::string(words::kInstallCancelled));
    }
    const files::UniqueFd file(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(words::package_open_failed(text::os_error(errno)));
    }
    return install_rbz(file.get(), plugins_dir, std::move(previous_version), stop);
}

// Declared in this order so that they go in the opposite one: the staged installation (undone,
// or the old version deleted) while the lock is still held, then the lock, then the folder.
struct PreparedInstall::State {
    std::filesystem::path plugins_dir;
    std::optional<std::string> previous_version;
    std::uint64_t files_written = 0;
    files::UniqueFd top;
    std::optional<FolderLock> lock;
    std::optional<StagedInstall> staged;
};

PreparedInstall::PreparedInstall(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedInstall::PreparedInstall(PreparedInstall&&) noexcept = default;
PreparedInstall& PreparedInstall::operator=(PreparedInstall&&) noexcept = default;
PreparedInstall::~PreparedInstall() = default;

std::expected<PreparedInstall, std::string> prepare_rbz(int package_fd,
                                                        const std::filesystem::path& plugins_dir,
                                                        std::optional<std::string> previous_version,
                                                        std::stop_token stop) {
    if (stop.stop_requested()) {
        return std::unexpected(std::string(words::kInstallCancelled));
    }
    auto archive = open_archive(package_fd);
    if (!archive) {
        return std::unexpected(std::move(archive.error()));
    }
    const std::uint64_t count = archive->entry_count();

    // Check pass: nothing touches the disk until the whole package is known to be sound.
    bool korva_seen = false;
    LinkCheck links(plugins_dir);
    std::vector<PlannedEntry> planned;
    planned.reserve(static_cast<std::size_t>(count));
    zip_reader::ReadWindow window;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (stop.stop_requested()) {
            return std::unexpected(std::string(words::kInstallCancelled));
        }
        auto entry = archive->open_entry(i, &window);
        if (!entry) {
            return std::unexpected(words::package_damaged(entry.error().message()));
        }
        const auto path = entry->safe_path();
        if (!path) {
            return std::unexpected(words::illegal_path(text::shown_in_message(entry->name())));
        }
        // Never into the installer's own hidden names, never through a link already there.
        if (names_installer_folder(*path) || links.meets_link(*path)) {
            return std::unexpected(words::illegal_path(text::shown_in_message(entry->name())));
        }
        std::string settled = normalized_path(*path);
        if (!within_path_limits(settled)) {
            return std::unexpected(words::illegal_path(text::shown_in_message(entry->name())));
        }
        // Korva.rb is the entry file that SketchUp loads; a package that makes it a folder is
        // not a Korva package, however much else it holds.
        if (settled.starts_with(std::string(kEntryFileName) + "/")) {
            return std::unexpected(std::string(words::kNotKorva));
        }
        korva_seen = korva_seen || is_korva_content(*path);
        planned.push_back({std::move(settled), entry->is_folder()});
    }
    if (!korva_seen) {
        return std::unexpected(std::string(words::kNotKorva));
    }

    if (const int error = create_dir_all(plugins_dir); error != 0) {
        return std::unexpected(
            words::plugins_dir_failed(text::shown_path(plugins_dir), text::os_error(error)));
    }
    auto state = std::make_unique<PreparedInstall::State>();
    state->plugins_dir = plugins_dir;
    state->previous_version = std::move(previous_version);
    // From here on everything happens relative to this descriptor; the folder itself may be
    // reached through a link, nothing inside it is.
    state->top.reset(::open(plugins_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int top = state->top.get();
    if (!state->top.valid()) {
        return std::unexpected(
            words::plugins_dir_failed(text::shown_path(plugins_dir), text::os_error(errno)));
    }
    // Held until the old version is deleted, after the staged installation has committed or gone.
    auto lock = FolderLock::take(top);
    if (!lock && (lock.error() == FolderLock::kNotAFile || !FolderLock::unwritable(lock.error()))) {
        return std::unexpected(lock_failure(plugins_dir, lock.error()));
    }
    // What a cut-off run left is finished or undone first, and never without the lock.
    if (lock) {
        state->lock.emplace(std::move(*lock));
        if (const int error = recover_at(top); error == kJournalDamaged) {
            return std::unexpected(journal_damaged(plugins_dir));
        } else if (error != 0) {
            return std::unexpected(
                words::old_folder_remove_failed(text::shown_path(plugins_dir / kFolderName),
                                                text::os_error(error), file_in_use(error)));
        }
    }
    if (auto refused = check_old_names(top, plugins_dir, planned)) {
        return std::unexpected(std::move(*refused));
    }
    auto staged = StagedInstall::begin(top);
    if (!staged) {
        return std::unexpected(first_write_failed(top, plugins_dir, planned, staged.error()));
    }
    state->staged.emplace(std::move(*staged));
    if (phase_seam) {
        phase_seam("staging");
    }
    const int staging = state->staged->staging_fd();
    const ExtractionPlan plan = plan_extraction(planned);
    auto files_written = extract_entries(*archive, plugins_dir, staging, plan, stop,
                                         OldFiles{top, state->staged->work_fd()});
    if (!files_written) {
        return std::unexpected(std::move(files_written.error()));
    }
    state->files_written = *files_written;
    if (auto failure = keep_other_names(top, staging, plugins_dir)) {
        return std::unexpected(std::move(*failure));
    }
    if (phase_seam) {
        phase_seam("written");
    }
    return PreparedInstall(std::move(state));
}

std::expected<InstallOutcome, std::string> PreparedInstall::commit() {
    State& s = *state_;
    const std::filesystem::path& plugins_dir = s.plugins_dir;
    if (const auto failure = s.staged->commit({kFolderName, kEntryFileName}, plugins_dir)) {
        const std::string shown = text::shown_path(plugins_dir);
        std::string message =
            failure->flush
                ? words::new_version_flush_failed(shown, text::os_error(failure->error))
                : words::new_version_place_failed(text::shown_path(plugins_dir / failure->name),
                                                  text::os_error(failure->error));
        if (failure->kept) {
            message = words::old_version_kept(message, text::shown_path(*failure->kept));
        }
        return std::unexpected(std::move(message));
    }
    return InstallOutcome{plugins_dir, s.previous_version, s.files_written};
}

std::expected<InstallOutcome, std::string> install_rbz(int package_fd,
                                                       const std::filesystem::path& plugins_dir,
                                                       std::optional<std::string> previous_version,
                                                       std::stop_token stop) {
    auto prepared = prepare_rbz(package_fd, plugins_dir, std::move(previous_version), stop);
    if (!prepared) {
        return std::unexpected(std::move(prepared.error()));
    }
    // The last moment a stop undoes the installation; once the renames begin they finish.
    if (stop.stop_requested()) {
        return std::unexpected(std::string(words::kInstallCancelled));
    }
    return prepared->commit();
}

}  // namespace install
