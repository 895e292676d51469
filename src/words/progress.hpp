// The progress of an install run as data, and the functions that word it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace words {

// Where an install run stands, as data. The run reports it; the window and the command line word
// it with the functions below, so that neither reads numbers back out of a sentence.
struct Progress {
    enum class Stage : std::uint8_t {
        querying,       // asking the release service (command line)
        release_found,  // `version` is the current release (command line)
        preparing,      // the run has started, nothing is downloaded yet
        downloading,
        verifying,
        installing,
        done,
    };

    Stage stage = Stage::preparing;
    std::string version{};                      // release_found, downloading
    std::optional<std::uint64_t> bytes_done{};  // downloading: absent until bytes arrive
    std::uint64_t bytes_total = 0;              // downloading: the declared size, 0 when none
    std::string folder{};                       // installing: the folder being written, as shown
    std::size_t folder_index = 0;               // installing: which folder, from 0
    std::size_t folder_count = 0;

    friend bool operator==(const Progress&, const Progress&) = default;
};

// The stage as one line, without the changing byte count: what the command line prints once.
std::string progress_stage(const Progress& progress);
// The window's progress text: the stage, and the bytes while downloading.
std::string progress_text(const Progress& progress);
// The whole run's fraction done, 0 to 1: the download takes the first 80 %, the digest check
// stands at 85 % and the folders share the rest. Absent when nothing can be measured (the query, or
// a download whose size was not declared).
std::optional<float> progress_fraction(const Progress& progress);

}  // namespace words
