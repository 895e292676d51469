// Reading the command line of korva-install into its options, with the usage problems worded
// for the user.
#include "cli/options.hpp"

#include <algorithm>
#include <charconv>

#include "base/text.hpp"
#include "words/cli_words.hpp"

namespace cli {
namespace {

using Problem = std::unexpected<std::string>;

// How many values an option reads. With several, the words after it are taken up to the next one
// starting with "-", and repeating the option adds to its list.
enum class Takes : std::uint8_t { nothing, one, several };

// One row per option. The commands list does not own its elements: they live as long as the static
// table below, so rows are passed around by pointer.
struct Known {
    std::string_view name;
    Takes takes;
    std::initializer_list<Command> commands;
};

constexpr Command kList = Command::list;
constexpr Command kInstall = Command::install;
constexpr Command kUninstall = Command::uninstall;

// Decides which options are accepted, while take_value and set_flag match the same names again to
// store them. A new option needs both a row here and a branch there, or it is accepted and has no
// effect.
const Known kKnown[] = {
    {"--json", Takes::nothing, {kList, kInstall, kUninstall}},
    {"--log-file", Takes::one, {kInstall, kUninstall}},
    {"--dry-run", Takes::nothing, {kInstall, kUninstall}},
    {"--all-users", Takes::nothing, {kList, kInstall, kUninstall}},
    {"--user", Takes::several, {kList, kInstall, kUninstall}},
    {"--all", Takes::nothing, {kInstall, kUninstall}},
    {"--sketchup", Takes::several, {kInstall, kUninstall}},
    {"--dir", Takes::several, {kInstall, kUninstall}},
    {"--package", Takes::one, {kInstall}},
    {"--sha256", Takes::one, {kInstall}},
    {"--quiet", Takes::nothing, {kInstall}},
    {"--allow-downgrade", Takes::nothing, {kInstall}},
};

// An option that exists but not for this command also gives null, so "list --dir /a" is reported
// as an unknown option.
const Known* find_known(std::string_view name, Command command) {
    for (const Known& known : kKnown) {
        if (known.name == name &&
            std::ranges::find(known.commands, command) != known.commands.end()) {
            return &known;
        }
    }
    return nullptr;
}

// A value starting with "-" counts as an option too, so it can only be given in the form
// "--dir=-name".
bool is_option(std::string_view arg) {
    return arg.starts_with("-");
}

std::expected<std::uint32_t, std::string> parse_year(std::string_view text) {
    std::uint32_t year = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), year);
    // from_chars stops at the first character that is no digit, so the end must be checked as
    // well: "2024x" parses as 2024 but leaves end before the "x". Signs and leading spaces are
    // refused, and a number too large for 32 bits sets error.
    if (error != std::errc{} || end != text.data() + text.size() || year < 2017 || year > 2032) {
        return Problem(words::bad_year(text));
    }
    return year;
}

std::expected<std::string, std::string> parse_sha256(std::string_view text) {
    // Either case is taken; the digest module writes lower case.
    std::string digest(text);
    std::ranges::transform(digest, digest.begin(), [](char c) {
        return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (!text::is_sha256_hex(digest)) {
        return Problem(words::bad_sha256(text));
    }
    return digest;
}

// Stores one value and returns nothing, or returns the problem. Options with a single value use
// their optional to notice a repetition, even with the same value; the others append, keeping
// order and duplicates.
std::optional<std::string> take_value(Options& options, std::string_view name,
                                      std::string_view value) {
    if (name == "--sketchup") {
        auto year = parse_year(value);
        if (!year) {
            return year.error();
        }
        options.years.push_back(*year);
    } else if (name == "--dir") {
        // An empty shell variable must not turn into the current folder.
        if (std::ranges::all_of(value,
                                [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); })) {
            // An empty word after the first value, as in --dir /a "", does not pass the caller's
            // check for a missing value; it ends here, since all_of holds for no characters.
            return std::string(words::kBlankDir);
        }
        options.dirs.emplace_back(value);
    } else if (name == "--log-file") {
        if (options.log_file) {
            return words::repeated_option(name);
        }
        options.log_file = std::filesystem::path(value);
    } else if (name == "--user") {
        options.users.emplace_back(value);
    } else if (name == "--package") {
        if (options.package) {
            return words::repeated_option(name);
        }
        options.package = std::filesystem::path(value);
    } else if (name == "--sha256") {
        if (options.sha256) {
            return words::repeated_option(name);
        }
        auto digest = parse_sha256(value);
        if (!digest) {
            return digest.error();
        }
        options.sha256 = std::move(*digest);
    }
    return std::nullopt;
}

void set_flag(Options& options, std::string_view name) {
    if (name == "--json") {
        options.json = true;
    } else if (name == "--all") {
        options.all = true;
    } else if (name == "--quiet") {
        options.quiet = true;
    } else if (name == "--dry-run") {
        options.dry_run = true;
    } else if (name == "--allow-downgrade") {
        options.allow_downgrade = true;
    } else if (name == "--all-users") {
        options.all_users = true;
    }
}

}  // namespace

// Help and version are looked for among all the arguments before anything is checked, so "install
// --bogus --help" still gives help, and help wins over version. After that the first argument must
// be the command, since it decides which options are known. The first problem found ends the
// parsing.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
    if (std::ranges::any_of(args, [](std::string_view a) { return a == "--help" || a == "-h"; })) {
        return Options{};
    }
    if (std::ranges::any_of(args, [](std::string_view a) { return a == "--version"; })) {
        Options version;
        version.command = Command::version;
        return version;
    }
    if (args.empty()) {
        return Problem(std::string(words::kNoCommand));
    }
    Options options;
    const std::string_view command = args[0];
    if (command == "help") {
        return options;
    } else if (command == "list") {
        options.command = Command::list;
    } else if (command == "install") {
        options.command = Command::install;
    } else if (command == "uninstall") {
        options.command = Command::uninstall;
    } else if (is_option(command)) {
        return Problem(words::unknown_option(command));
    } else {
        return Problem(words::unknown_command(command));
    }

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!is_option(arg)) {
            return Problem(words::unexpected_argument(arg));
        }
        // "--name=value" and "--name value" mean the same.
        const std::size_t equals = arg.find('=');
        // Only the first "=" splits: "--dir=/a=b" gives the value "/a=b". Without one, equals is
        // npos and substr returns the whole argument.
        const std::string_view name = arg.substr(0, equals);
        const Known* known = find_known(name, options.command);
        // A flag takes no value, so "--json=1" is refused, quoted as typed.
        if (known == nullptr || (known->takes == Takes::nothing && equals != arg.npos)) {
            return Problem(words::unknown_option(arg));
        }
        if (known->takes == Takes::nothing) {
            set_flag(options, name);
            continue;
        }
        std::string_view value;
        if (equals != arg.npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size() && !is_option(args[i + 1])) {
            value = args[++i];
        }
        // Reached with nothing by "--dir=", by an option at the end of the line, and by "--dir
        // --all", where the next word is an option and is left unread.
        if (value.empty()) {
            return Problem(words::missing_value(name));
        }
        if (auto problem = take_value(options, name, value)) {
            return Problem(std::move(*problem));
        }
        // "--sketchup 2024 2023": the values that follow belong to the same option.
        while (known->takes == Takes::several && i + 1 < args.size() && !is_option(args[i + 1])) {
            // Advancing i here keeps the outer loop from seeing the value again. An option that
            // takes one value skips this loop, so a second word after it is reported as an
            // unexpected argument.
            if (auto problem = take_value(options, name, args[++i])) {
                return Problem(std::move(*problem));
            }
        }
    }

    // Combinations are checked after the loop because options may come in any order: --sha256 may
    // stand before its --package.
    if (options.sha256 && !options.package) {
        return Problem(std::string(words::kSha256WithoutPackage));
    }
    // Only years conflict with --all; folders given with --dir may be added to it.
    if (options.all && !options.years.empty()) {
        return Problem(std::string(words::kAllWithYears));
    }
    if (options.all_users && !options.users.empty()) {
        return Problem(std::string(words::kAllUsersWithUser));
    }
    // Naming accounts names their versions: every one, or the years given.
    const bool targets = options.all || !options.years.empty() || !options.dirs.empty() ||
                         options.all_users || !options.users.empty();
    // Help and version have returned by now, so this concerns install and uninstall, which must be
    // told where to work; list may go without.
    if (options.command != Command::list && !targets) {
        return Problem(std::string(words::kNoTarget));
    }
    return options;
}

}  // namespace cli
