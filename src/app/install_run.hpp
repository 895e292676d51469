#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/msg.hpp"
#include "base/records.hpp"
#include "net/api.hpp"

// One whole installation on the install worker: download, size and digest checks, and the
// extraction into every destination in turn. Returns one result line per destination.
std::expected<std::vector<std::string>, std::string> run_install(
    const Release& release, const std::vector<std::filesystem::path>& destinations,
    const std::vector<std::optional<std::string>>& previous_versions, const MsgSender& sender,
    const api::Endpoint& endpoint, const std::filesystem::path& temp_root);

// The progress of an install run as the window shows it, text and overall fraction: the download
// takes the first 80 %, the digest stands at 85 %, the destinations share the rest.
namespace install_progress {

Progress start_download(const Release& release);
Progress downloading(const Release& release, std::uint64_t bytes_done);
Progress verifying();
Progress installing(const std::filesystem::path& plugins_dir, std::size_t index, std::size_t count);

}  // namespace install_progress
