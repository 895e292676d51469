// --log-file: a record of a run for an administrator, appended to a file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "engine/msg.hpp"

namespace cli {

// One line per stage, result and failure, each after its local time in ISO 8601 with the offset
// ("2026-12-18T08:01:02+00:00"); never a progress bar. A log that was not asked for writes
// nothing.
class LogFile {
  public:
    LogFile() = default;
    // Opens the file for appending, made with mode 0644 when it is not there; the reason when it
    // cannot be opened, worded for the user.
    static std::expected<LogFile, std::string> open(const std::filesystem::path& file);

    // A line; a message's own line breaks become spaces, so that each entry stays one line.
    void line(const std::string& text);
    // The stage of a progress record, once when it begins (the download's byte updates are one
    // stage).
    void stage(const engine::Progress& progress);

  private:
    explicit LogFile(files::UniqueFd fd) : fd_(std::move(fd)) {}
    files::UniqueFd fd_;
    std::string last_stage_;
};

// The time as the log writes it.
std::string log_time(std::time_t when);

}  // namespace cli
