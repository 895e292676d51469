#pragma once

#include <optional>
#include <string>

#include "words/progress.hpp"

namespace testing_support {

// A progress record as the window shows it: its text and its fraction.
struct ShownProgress {
    std::string text;
    std::optional<float> fraction;
};

inline ShownProgress shown(const words::Progress& progress) {
    return {words::progress_text(progress), words::progress_fraction(progress)};
}

}  // namespace testing_support
