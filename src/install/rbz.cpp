#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "install/fs.hpp"
#include "install/install.hpp"
#include "install/replacement.hpp"
#include "words/words.hpp"
#include "zip/archive.hpp"

namespace install {
namespace {

constexpr std::size_t copy_buffer_size = 256 * 1024;

bool is_korva_content(std::string_view path) {
    return path.starts_with("Korva.rb") || path.starts_with("Korva/") ||
           path.starts_with("Korva\\");
}

// Writes one file entry: its folders, the file, its permission bits. What it creates is added to
// `created`.
std::expected<void, std::string> extract_file(zip_reader::Entry& entry,
                                              const std::filesystem::path& destination,
                                              std::span<std::byte> buffer,
                                              std::vector<std::filesystem::path>& created) {
    const std::filesystem::path parent = destination.parent_path();
    if (const int error = create_dir_all(parent, &created); error != 0) {
        return std::unexpected(
            words::folder_create_failed(text::display_path(parent), text::os_error(error)));
    }
    struct stat st;
    const bool existed = ::lstat(destination.c_str(), &st) == 0;
    const files::UniqueFd file(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        const int error = errno;
        return std::unexpected(
            words::file_create_failed(text::display_path(destination), text::os_error(error)));
    }
    if (!existed) {
        created.push_back(destination);  // before any byte, so a failure below removes it too
    }
    while (true) {
        auto got = entry.read(buffer);
        if (!got) {
            return std::unexpected(
                words::file_write_failed(text::display_path(destination), got.error().text()));
        }
        if (*got == 0) {
            break;
        }
        if (auto error = files::write_all(file.get(), buffer.first(*got))) {
            return std::unexpected(
                words::file_write_failed(text::display_path(destination), *error));
        }
    }
    if (const auto mode = entry.unix_mode()) {
        // Only the permission bits: set-user-id, set-group-id and sticky bits stay off.
        (void)::fchmod(file.get(), static_cast<mode_t>(*mode & 0777));
    }
    return {};
}

}  // namespace

std::expected<InstallOutcome, std::string> install_rbz(
    const std::filesystem::path& package, const std::filesystem::path& plugins_dir,
    std::optional<std::string> previous_version) {
    const files::UniqueFd file(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(words::package_open_failed(text::os_error(errno)));
    }
    auto archive = zip_reader::Archive::open(file.get());
    if (!archive) {
        return std::unexpected(words::not_rbz(archive.error().text()));
    }
    const std::uint64_t count = archive->entry_count();

    // Check pass: nothing touches the disk until the whole package is known to be sound.
    bool korva_seen = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = archive->open_entry(i);
        if (!entry) {
            return std::unexpected(words::package_damaged(entry.error().text()));
        }
        const auto path = entry->safe_path();
        if (!path) {
            return std::unexpected(words::illegal_path(entry->name()));
        }
        korva_seen = korva_seen || is_korva_content(*path);
    }
    if (!korva_seen) {
        return std::unexpected(std::string(words::kNotKorva));
    }

    if (const int error = create_dir_all(plugins_dir); error != 0) {
        return std::unexpected(
            words::plugins_dir_failed(text::display_path(plugins_dir), text::os_error(error)));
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

    std::vector<std::byte> buffer(copy_buffer_size);
    std::uint64_t files_written = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = archive->open_entry(i);
        if (!entry) {
            return std::unexpected(words::extract_failed(entry.error().text()));
        }
        const auto path = entry->safe_path();
        if (!path) {
            continue;
        }
        // Joined as written: "." and ".." parts are left to the file system.
        const std::filesystem::path destination = plugins_dir / *path;
        replacement.before_writing(*path);
        if (entry->is_folder()) {
            if (const int error = create_dir_all(destination, &replacement.created()); error != 0) {
                return std::unexpected(words::folder_create_failed(text::display_path(destination),
                                                                   text::os_error(error)));
            }
            continue;
        }
        if (auto written = extract_file(*entry, destination, buffer, replacement.created());
            !written) {
            return std::unexpected(written.error());
        }
        ++files_written;
    }
    replacement.commit();
    return InstallOutcome{plugins_dir, std::move(previous_version), files_written};
}

}  // namespace install
