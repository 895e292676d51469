// The commands and options of korva-install.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The command line of korva-install, read into one plain record. Nothing here looks at the disk:
// whether a year was detected is decided later, with the detection at hand.
namespace cli {

enum class Command : std::uint8_t { help, version, list, install, uninstall };

struct Options {
    Command command = Command::help;
    bool json = false;                        // list, install, uninstall
    bool all = false;                         // install, uninstall
    std::vector<std::uint32_t> years;         // install, uninstall: 2017-2032, in the order given
    std::vector<std::filesystem::path> dirs;  // install, uninstall: as typed, not yet resolved
    std::optional<std::filesystem::path> package;   // install: a local package
    std::optional<std::string> sha256;              // install: 64 lower-case hex digits
    bool quiet = false;                             // install
    bool allow_downgrade = false;                   // install
    std::optional<std::filesystem::path> log_file;  // install, uninstall: appended to
    bool dry_run = false;                           // install, uninstall
    // Whose SketchUp versions: every local account, or the ones named; neither is the account
    // the program runs as.
    bool all_users = false;
    std::vector<std::string> users;
};

// The options, or the usage problem (one sentence, without the hint to --help). The arguments
// do not include the program name.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

}  // namespace cli
