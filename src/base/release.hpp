// The record of the current release, passed from the release query to the window and the
// command line.
#pragma once

#include <cstdint>
#include <string>

// The current Korva package as the release service describes it. Made only by net::fetch_release.
struct Release {
    std::string version;
    std::string file_name;
    std::uint64_t size = 0;    // never 0 once accepted
    std::string sha256;        // lower case, exactly 64 bytes
    std::string download_url;  // never empty
    std::string notes;
};
