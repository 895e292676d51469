// The progress of a run on standard error: one bar redrawn in place on a terminal, one line per
// stage elsewhere.
#include "cli/progress_view.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text.hpp"
#include "engine/msg.hpp"
#include "words/progress.hpp"
#include "words/words.hpp"

namespace cli {
namespace {

constexpr int kBarCells = 20;

// The text cut to at most `columns` columns, with "…" where it was cut.
std::string fit(const std::string& text, std::size_t columns) {
    if (display_width(text) <= columns) {
        return text;
    }
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
        const text::CodePoint point = text::decode_lenient(std::string_view(text).substr(i));
        const std::size_t w = text::column_width(point.value);
        if (used + w + 1 > columns) {
            break;
        }
        out.append(text, i, point.length);
        used += w;
        i += point.length;
    }
    return out + "…";
}

// The least of a folder kept when it is shortened: less says nothing about which folder it is.
constexpr std::size_t kFolderAtLeast = 12;

// The stage's text in at most `columns` columns. A folder being installed into is cut in its
// middle, so that the start of its path and its end both stay: the end, which names the SketchUp
// year and Plugins, keeps two thirds. Any other text is cut at its end.
std::string fitted_stage(const engine::Progress& progress, std::size_t columns) {
    const std::string stage = words::progress_stage(progress);
    if (progress.stage != engine::Progress::Stage::installing || display_width(stage) <= columns) {
        return fit(stage, columns);
    }
    const std::size_t frame = display_width(words::installing_into(""));
    if (frame + kFolderAtLeast > columns) {
        return fit(stage, columns);
    }
    const std::size_t room = columns - frame;
    return words::installing_into(text::shortened_to_columns(progress.folder, room, room / 3));
}

}  // namespace

std::size_t display_width(const std::string& text) {
    return text::display_width(text);
}

ProgressView::ProgressView(std::FILE* out, ProgressStyle style, int columns)
    : out_(out), style_(style), columns_(std::max(columns, 20)) {}

void ProgressView::show(const engine::Progress& progress) {
    const std::string stage = words::progress_stage(progress);
    const bool downloading = progress.stage == engine::Progress::Stage::downloading;
    if (downloading && !download_start_) {
        download_start_ = std::chrono::steady_clock::now();
    }
    // The speed counts from the first bytes of this run: a download that continues what an
    // earlier run left starts with those bytes, which did not arrive now.
    if (downloading && progress.bytes_done && !download_base_) {
        download_base_ = *progress.bytes_done;
        download_start_ = std::chrono::steady_clock::now();
    }
    if (style_ == ProgressStyle::lines && stage != printed_stage_) {
        std::fprintf(out_, "%s\n", stage.c_str());
        std::fflush(out_);
    }
    printed_stage_ = stage;
    latest_ = progress;
}

std::string ProgressView::bar_line(float fraction) const {
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    const int filled = static_cast<int>(std::floor(fraction * kBarCells));
    const std::string percent =
        " " + std::to_string(static_cast<int>(std::floor(fraction * 100))) + "%";
    // The richest tail first; a narrow terminal drops speed, bytes and the bar, in that order.
    std::vector<std::string> tails = {percent};
    const std::string bar =
        " [" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "]" + percent;
    tails.insert(tails.begin(), bar);
    if (latest_->stage == engine::Progress::Stage::downloading && latest_->bytes_total != 0) {
        const std::uint64_t done = latest_->bytes_done.value_or(0);
        const std::string bytes = bar + "  " + words::format_bytes(done) + " / " +
                                  words::format_bytes(latest_->bytes_total);
        tails.insert(tails.begin(), bytes);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *download_start_)
                .count();
        if (seconds > 0.05) {
            tails.insert(
                tails.begin(),
                bytes + "  " +
                    words::format_speed(static_cast<std::uint64_t>(
                        double(done - std::min(done, download_base_.value_or(0))) / seconds)));
        }
    }
    // One column spare, so that the line never wraps and \r always returns to its start.
    const std::size_t room = static_cast<std::size_t>(columns_) - 1;
    // A folder being installed into keeps enough to tell which it is before the bar gets room.
    const std::size_t stage_at_least =
        latest_->stage == engine::Progress::Stage::installing
            ? display_width(words::installing_into("")) + kFolderAtLeast
            : 8;
    for (const std::string& tail : tails) {
        const std::size_t tail_width = display_width(tail);
        if (tail_width + stage_at_least <= room) {
            return fitted_stage(*latest_, room - tail_width) + tail;
        }
    }
    return fit(words::progress_stage(*latest_) + percent, room);
}

void ProgressView::redraw() {
    if (style_ != ProgressStyle::bar || !latest_) {
        return;
    }
    // Without a fraction there is nothing to measure yet: the text alone.
    const auto fraction = words::progress_fraction(*latest_);
    const std::string line = fraction
                                 ? bar_line(*fraction)
                                 : fitted_stage(*latest_, static_cast<std::size_t>(columns_) - 1);
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressView::finish(bool complete) {
    if (style_ != ProgressStyle::bar) {
        return;
    }
    if (complete) {
        latest_ = engine::Progress{.stage = engine::Progress::Stage::done};
        redraw();
    }
    if (drawn_) {
        std::fputs("\n", out_);
        std::fflush(out_);
    }
}

}  // namespace cli
