// The release query's answer as the query program writes it for the window: one JSON document,
// the Release's fields or the failure message.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/release.hpp"
#include "net/api.hpp"

namespace engine {

// The most an answer can take: every field of a release comes from one service response, which is
// at most net::kMaxResponseBytes, and a byte grows to at most six as JSON (a control character as
// \u00XX). Anything longer is no answer of the query program.
inline constexpr std::size_t kMostReleaseAnswerBytes = 6 * net::kMaxResponseBytes + 4096;

// {"release": {"version": …, "file_name": …, "size": …, "sha256": …, "download_url": …,
// "notes": …}} or {"error": "the message"}, on one line.
std::string release_answer_text(const std::expected<Release, std::string>& answer);

// The answer read back: exactly one such document, every member there with its type and nothing
// else, and a release as the query accepts one (a size, a 64-byte digest, a download address).
// Nothing for any other text.
std::optional<std::expected<Release, std::string>> read_release_answer(std::string_view text);

}  // namespace engine
