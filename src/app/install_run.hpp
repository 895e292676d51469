#pragma once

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
