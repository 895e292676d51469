// Where in the Plugins folder an entry of a package lands, settled from its name so that nothing
// on disk can move it, and whether the name may be written there at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/files.hpp"

namespace install {

// A safe relative path with "." and empty parts dropped and each ".." taking back the part before
// it, the parts joined by "/": Korva/./a//../b.rb is Korva/b.rb. A trailing "/" (a folder entry)
// stays, unless nothing is left. A backslash is part of a name, as in the safe path.
std::string normalized_path(std::string_view safe_path);

// The longest settled path and name part a package may have: the limits of the product's file
// system, kept on every system so that a package installs the same everywhere.
inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::size_t kMaxPartBytes = 255;

// True when a settled path (see normalized_path) is within those limits.
bool within_path_limits(std::string_view settled_path);

// True when a part met at the top of the Plugins folder while walking the safe path is one of the
// names the installer keeps for itself there: .Korva-upgrading/x, a/../.Korva-lock. Letter case
// is ignored in every script (.\u212Aorva-lock is the lock), as the file systems of the product
// ignore it.
bool names_installer_folder(std::string_view safe_path);

// Finds the links that stand in the Plugins folder on the way of an entry, before anything is
// written. The Plugins folder itself may be reached through a link; only links in it count.
class LinkCheck {
  public:
    explicit LinkCheck(const std::filesystem::path& plugins_dir);

    // True when a folder or file met while walking the safe path, ".." parts included as
    // written (Shared/../x.rb meets Shared), is a link that exists now. The old Korva folder and
    // entry file are left out: they are moved aside before anything is written.
    bool meets_link(std::string_view safe_path);

  private:
    enum class Kind { folder, link, other };
    Kind kind_of(const std::string& relative);

    files::UniqueFd root_;
    std::unordered_map<std::string, Kind> known_;
};

}  // namespace install
