// The status line of a found SketchUp version, in the words module's sentences.
#include "base/sketchup_install.hpp"

#include "words/words.hpp"

std::string SketchUpInstall::status_text() const {
    return words::status_text(installed_version, app_path.has_value());
}
