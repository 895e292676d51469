#include "cli/uninstall.hpp"

#include "install/install.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.hpp"
#include "words/cli_words.hpp"

namespace cli {
namespace {

// 0 when the entry is gone or was never there; the error number otherwise.
int remove_entry(const std::filesystem::path& path, bool& removed) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    const int error = S_ISDIR(status.st_mode) ? install::remove_tree(path)
                                              : (::unlink(path.c_str()) == 0 ? 0 : errno);
    removed = error == 0;
    return error;
}

}  // namespace

std::expected<std::string, std::string> uninstall_korva(const std::filesystem::path& plugins_dir) {
    const std::string shown = text::display_path(plugins_dir);
    std::string names;
    for (const char* name : {"Korva", "Korva.rb"}) {
        const std::filesystem::path path = plugins_dir / name;
        bool removed = false;
        if (const int error = remove_entry(path, removed); error != 0) {
            return std::unexpected(
                words::remove_failed(shown, text::display_path(path), text::os_error(error)));
        }
        if (removed) {
            names += (names.empty() ? "" : "、") + std::string(name);
        }
    }
    return names.empty() ? words::nothing_to_remove(shown) : words::removed(shown, names);
}

}  // namespace cli
