#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "install/entry_path.hpp"
#include "install/extract.hpp"
#include "install/file_steps.hpp"
#include "install/install.hpp"
#include "install/replacement.hpp"
#include "words/words.hpp"
#include "zip/archive.hpp"

namespace install {
namespace {

bool is_korva_content(std::string_view path) {
    return path.starts_with("Korva.rb") || path.starts_with("Korva/") ||
           path.starts_with("Korva\\");
}

}  // namespace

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

std::expected<InstallOutcome, std::string> install_rbz(int package_fd,
                                                       const std::filesystem::path& plugins_dir,
                                                       std::optional<std::string> previous_version,
                                                       std::stop_token stop) {
    if (stop.stop_requested()) {
        return std::unexpected(std::string(words::kInstallCancelled));
    }
    auto archive = zip_reader::Archive::open(package_fd);
    if (!archive) {
        return std::unexpected(words::not_rbz(archive.error().text()));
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
            return std::unexpected(words::package_damaged(entry.error().text()));
        }
        const auto path = entry->safe_path();
        if (!path) {
            return std::unexpected(words::illegal_path(entry->name()));
        }
        // Never into the installer's own hidden names, never through a link already there.
        if (names_installer_folder(*path) || links.meets_link(*path)) {
            return std::unexpected(words::illegal_path(entry->name()));
        }
        korva_seen = korva_seen || is_korva_content(*path);
        planned.push_back({normalized_path(*path), entry->is_folder()});
    }
    if (!korva_seen) {
        return std::unexpected(std::string(words::kNotKorva));
    }

    if (const int error = create_dir_all(plugins_dir); error != 0) {
        return std::unexpected(
            words::plugins_dir_failed(text::display_path(plugins_dir), text::os_error(error)));
    }
    // Held until the call returns, after the replacement below has committed or rolled back.
    const auto lock = FolderLock::take(plugins_dir);
    if (!lock && !FolderLock::unwritable(lock.error())) {
        const std::string shown = text::display_path(plugins_dir);
        return std::unexpected(
            lock.error() == EWOULDBLOCK
                ? words::folder_busy(shown)
                : words::folder_lock_failed(shown, text::os_error(lock.error())));
    }
    // The old installation is moved aside rather than deleted, and comes back on any failure
    // below: leaving the replacement without committing it undoes everything written since.
    Replacement replacement(plugins_dir);
    const std::filesystem::path old_folder = plugins_dir / "Korva";
    const std::optional<SetAsideFailure> aside = replacement.begin();
    if (aside && !aside->entry_file) {
        return std::unexpected(words::old_folder_remove_failed(text::display_path(old_folder),
                                                               text::os_error(aside->error)));
    }
    const std::filesystem::path old_entry_file = plugins_dir / "Korva.rb";
    if (aside && aside->entry_file) {
        return std::unexpected(words::old_entry_remove_failed(text::display_path(old_entry_file),
                                                              text::os_error(aside->error)));
    }

    // Planned only now: the old installation has left the names the plan looks at.
    const ExtractionPlan plan = plan_extraction(planned, plugins_dir);
    planned = {};
    auto files_written = extract_entries(*archive, plugins_dir, plan, replacement, stop);
    if (!files_written) {
        return std::unexpected(std::move(files_written.error()));
    }
    if (const int error = replacement.commit(); error != 0) {
        return std::unexpected(words::new_version_flush_failed(text::display_path(plugins_dir),
                                                               text::os_error(error)));
    }
    return InstallOutcome{plugins_dir, std::move(previous_version), *files_written};
}

}  // namespace install
