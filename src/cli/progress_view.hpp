// How korva-install shows a run's progress records on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/msg.hpp"

namespace cli {

enum class ProgressStyle : std::uint8_t {
    bar,    // a terminal: one line, redrawn in place
    lines,  // a file or pipe: one plain line when a stage begins
    none,   // --quiet
};

// Shows an install run's Progress messages on the command line. The download's byte updates
// form one stage, drawn with its bytes and speed.
class ProgressView {
  public:
    ProgressView(std::FILE* out, ProgressStyle style, int columns);

    // Takes one message: in the lines style a new stage is printed at once; in the bar style it
    // waits for redraw, so that a burst of messages draws once.
    void show(const engine::Progress& progress);
    void redraw();
    // Ends the progress display; a complete run shows its bar full.
    void finish(bool complete);
    // Where the progress goes (standard error): also where a line about the run goes meanwhile.
    std::FILE* stream() const { return out_; }

  private:
    std::string bar_line(float fraction) const;

    std::FILE* out_;
    ProgressStyle style_;
    int columns_;
    std::optional<engine::Progress> latest_;
    std::string printed_stage_;
    bool drawn_ = false;
    std::optional<std::chrono::steady_clock::time_point> download_start_;
    std::optional<std::uint64_t> download_base_;  // the bytes of the first byte update
};

// How many terminal columns a UTF-8 text takes (East Asian wide characters take two).
std::size_t display_width(const std::string& text);

}  // namespace cli
