// Getting the package an install run unpacks: downloaded into the user's private working folder
// and checked, or a local file checked against the digest given for it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "base/files.hpp"
#include "base/release.hpp"
#include "engine/msg.hpp"
#include "engine/outcome.hpp"
#include "net/api.hpp"

namespace engine {

// A checked package, open for reading: every folder is installed from this descriptor, so the
// file cannot be swapped by name after its check.
struct CheckedPackage {
    files::UniqueFd fd;
    std::filesystem::path file;
    bool downloaded = false;  // ours to remove once every folder has it
};

// Why there is no package, and which kind of failure that is.
struct PackageFailure {
    std::string message;
    FailureKind kind = FailureKind::other;
};

// Downloads the release's package into the private working folder under `temp_root` and checks
// its size and digest, and that it reads as a ZIP archive. What an earlier run left of the same
// release (same declared digest and size) is continued; other releases' leftovers are removed. A
// stop request ends the download within about a second with a message; the partial file is kept for
// the next run.
std::expected<CheckedPackage, PackageFailure> fetch_package(const Release& release,
                                                            const MsgSender& sender,
                                                            const net::Endpoint& endpoint,
                                                            const std::filesystem::path& temp_root,
                                                            std::stop_token stop);

// Opens a package copied by hand and, when a digest is given, checks it through the descriptor,
// then that it reads as a ZIP archive. Only a digest that differs or a file that is no ZIP archive
// is a package_check failure: a file that cannot be read is the administrator's path or rights,
// not a package to distrust.
std::expected<CheckedPackage, PackageFailure> open_local_package(
    const std::filesystem::path& file, const std::optional<std::string>& sha256,
    const MsgSender& sender);

}  // namespace engine
