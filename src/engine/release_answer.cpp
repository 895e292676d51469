// The query program's answer, written by it and read strictly by the window.
#include "engine/release_answer.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

namespace engine {
namespace {

using nlohmann::json;

constexpr const char* kReleaseKey = "release";
constexpr const char* kErrorKey = "error";

// The answer nests two objects deep; anything deeper is refused while it is parsed.
constexpr int kMostDepth = 2;

struct TooDeep {};

// An object with exactly these members.
bool has_exactly(const json& value, std::initializer_list<const char*> names) {
    if (!value.is_object() || value.size() != names.size()) {
        return false;
    }
    for (const char* name : names) {
        if (!value.contains(name)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> string_member(const json& object, const char* name) {
    const json& value = object.at(name);
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

std::optional<Release> read_release(const json& object) {
    if (!has_exactly(object, {"version", "file_name", "size", "sha256", "download_url", "notes"})) {
        return std::nullopt;
    }
    auto version = string_member(object, "version");
    auto file_name = string_member(object, "file_name");
    auto sha256 = string_member(object, "sha256");
    auto download_url = string_member(object, "download_url");
    auto notes = string_member(object, "notes");
    const json& size = object.at("size");
    if (!version || !file_name || !sha256 || !download_url || !notes ||
        !size.is_number_unsigned()) {
        return std::nullopt;
    }
    Release release{.version = std::move(*version),
                    .file_name = std::move(*file_name),
                    .size = size.get<std::uint64_t>(),
                    .sha256 = std::move(*sha256),
                    .download_url = std::move(*download_url),
                    .notes = std::move(*notes)};
    // What the query promises of every release it accepts.
    if (release.size == 0 || release.sha256.size() != 64 || release.download_url.empty()) {
        return std::nullopt;
    }
    return release;
}

}  // namespace

std::string release_answer_text(const std::expected<Release, std::string>& answer) {
    json document = json::object();
    if (answer) {
        document[kReleaseKey] = {{"version", answer->version},
                                 {"file_name", answer->file_name},
                                 {"size", answer->size},
                                 {"sha256", answer->sha256},
                                 {"download_url", answer->download_url},
                                 {"notes", answer->notes}};
    } else {
        document[kErrorKey] = answer.error();
    }
    // The query's texts are UTF-8 already (the service's body is made valid before it is read);
    // a stray byte of another source becomes U+FFFD rather than no answer.
    return document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::expected<Release, std::string>> read_release_answer(std::string_view text) {
    if (text.size() > kMostReleaseAnswerBytes) {
        return std::nullopt;
    }
    const auto limit_depth = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= kMostDepth) {
            throw TooDeep{};  // caught below; stops the parse at once
        }
        return true;
    };
    json document;
    try {
        document = json::parse(text, limit_depth, false);
    } catch (const TooDeep&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (document.is_discarded()) {
        return std::nullopt;
    }
    if (has_exactly(document, {kErrorKey})) {
        auto message = string_member(document, kErrorKey);
        if (!message || message->empty()) {
            return std::nullopt;
        }
        return std::expected<Release, std::string>(std::unexpect, std::move(*message));
    }
    if (has_exactly(document, {kReleaseKey})) {
        auto release = read_release(document.at(kReleaseKey));
        if (!release) {
            return std::nullopt;
        }
        return std::expected<Release, std::string>(std::move(*release));
    }
    return std::nullopt;
}

}  // namespace engine
