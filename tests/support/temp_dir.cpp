/*
 * Gives a test a uniquely named scratch folder that is deleted with its object, and reads and
 * writes whole files as raw bytes, turning a failed creation or write into a non-fatal Google Test
 * failure.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace testing_support {

TempDir::TempDir() {
    // Under the build folder, never the user's real temporary folder.
    const std::filesystem::path base = std::filesystem::path(KORVA_BINARY_DIR) / "test-scratch";
    std::filesystem::create_directories(base);
    // mkdtemp replaces the six X in place, so it needs a writable buffer, which afterwards holds
    // the real name.
    std::string pattern = (base / "t-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed under " << base;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overloads that take an error code keep file system errors from throwing out of the
    // destructor.
    std::error_code ignored;
    // Make everything removable again, in case a test took write permission away.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory and permissions follow symbolic links, so without the second test a link
        // could change the mode of a folder outside this one.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The walk visits what lies below the folder but not the folder itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        ADD_FAILURE() << "cannot write " << file;
    }
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace testing_support
