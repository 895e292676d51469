// Where an install run stands, worded for the window and the command line, and its share of the
// progress bar.
#include "words/progress.hpp"

#include <algorithm>

#include "words/words.hpp"

namespace words {

namespace {

// Turns a Progress value into a line of text or a fraction of the whole run. progress_text adds
// byte counts while downloading and otherwise falls back on progress_stage, so both word a stage
// alike; progress_fraction places the stages on the bar with the constants here. Each result
// depends only on the value passed in, and no earlier fraction is remembered.
constexpr float kDownloadShare = 0.8f;
constexpr float kVerified = 0.85f;
constexpr float kInstallShare = 0.15f;  // 1 - kVerified, written out so the sum is exact

}  // namespace

std::string progress_stage(const Progress& progress) {
    using Stage = Progress::Stage;
    switch (progress.stage) {
        case Stage::querying:
            return std::string(kQueryingRelease);
        case Stage::release_found:
            return std::string(kCurrentVersion) + progress.version;
        case Stage::preparing:
            return std::string(kPreparingDownload);
        case Stage::downloading:
            return downloading(progress.version);
        case Stage::verifying:
            return std::string(kVerifying);
        case Stage::installing:
            return installing_into(progress.folder);
        case Stage::done:
            return std::string(kInstallDone);
    }
    return {};
}

std::string progress_text(const Progress& progress) {
    // An absent count means that no bytes have arrived; a count of 0 is present and is worded with
    // the bytes.
    if (progress.stage != Progress::Stage::downloading || !progress.bytes_done) {
        return progress_stage(progress);
    }
    if (progress.bytes_total == 0) {
        return downloading(progress.version) + " " + format_bytes(*progress.bytes_done);
    }
    return downloading_bytes(progress.version, *progress.bytes_done, progress.bytes_total);
}

std::optional<float> progress_fraction(const Progress& progress) {
    using Stage = Progress::Stage;
    switch (progress.stage) {
        case Stage::querying:
        case Stage::release_found:
            return std::nullopt;
        case Stage::preparing:
            return 0.0f;
        case Stage::downloading: {
            if (progress.bytes_total == 0) {
                return std::nullopt;  // no declared size: a bar would have to guess
            }
            const float part = static_cast<float>(progress.bytes_done.value_or(0)) /
                               static_cast<float>(progress.bytes_total);
            // The cap holds the bar at 0.8 if more arrives than was declared; 50 of 100 bytes
            // gives 0.4.
            return std::min(part, 1.0f) * kDownloadShare;
        }
        case Stage::verifying:
            return kVerified;
        case Stage::installing:
            // Without this the division below would be by zero and give NaN or infinity.
            if (progress.folder_count == 0) {
                return kVerified;
            }
            // The index counts from 0, so the first folder stands at 0.85 and the bar moves as the
            // next one starts: index 1 of 3 gives 1/3 * 0.15 + 0.85 = 0.9. The last folder stays
            // below 1, which is left to the done stage.
            return (static_cast<float>(progress.folder_index) /
                    static_cast<float>(progress.folder_count)) *
                       kInstallShare +
                   kVerified;
        case Stage::done:
            return 1.0f;
    }
    return std::nullopt;
}

}  // namespace words
