#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A folder of this process's own under the current folder (the build folder when run by
// fuzz/run.sh or ctest), emptied before each input; never the user's temporary folder.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::current_path() / ("fuzz-scratch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        // The handler runs after the statics are gone, so it keeps its own copy of the name.
        static const std::filesystem::path* const to_remove = new std::filesystem::path(d);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*to_remove, ignored);
        });
        return d;
    }();
    return dir;
}

inline void empty_scratch_dir() {
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(scratch_dir(), ignored)) {
        std::filesystem::remove_all(e.path(), ignored);
    }
}
