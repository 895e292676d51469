// The record of one SketchUp version found on the machine, shared by discovery, the window and
// the command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// One SketchUp version found for the current user. Made only by detect::detect_sketchup.
struct SketchUpInstall {
    std::uint32_t year = 0;
    std::filesystem::path plugins_dir;
    std::optional<std::filesystem::path> app_path;
    std::optional<std::string> installed_version;

    // The one-line status shown beside "SketchUp {year}".
    std::string status_text() const;

    friend bool operator==(const SketchUpInstall&, const SketchUpInstall&) = default;
};
