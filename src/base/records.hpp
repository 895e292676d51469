#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The current Korva package as the release service describes it. Made only by api::fetch_release.
struct Release {
    std::string version;
    std::string file_name;
    std::uint64_t size = 0;    // never 0 once accepted
    std::string sha256;        // lower case, exactly 64 bytes
    std::string download_url;  // never empty
    std::string notes;
};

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
