#include "support/file_tree.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "support/temp_dir.hpp"

namespace testing_support {
namespace {

// Small contents as they are; large ones by size and hash, so that a failure stays readable.
std::string shown(const std::string& bytes) {
    if (bytes.size() <= 256) {
        return bytes;
    }
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>{}(bytes));
}

}  // namespace

FileTree snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    FileTree out;
    if (!fs::exists(fs::symlink_status(root))) {
        return out;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
        const std::string name = it->path().lexically_relative(root).string();
        if (S_ISLNK(st.st_mode)) {
            out[name] = "link " + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            out[name] = std::string("folder ") + mode;
        } else if (!S_ISREG(st.st_mode)) {
            out[name] = std::string("special ") + mode;  // a pipe is never read: it would block
        } else {
            out[name] = std::string("file ") + mode + shown(read_file(it->path()));
        }
    }
    return out;
}

}  // namespace testing_support
