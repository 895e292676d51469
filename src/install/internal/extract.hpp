// The extraction pass of an installation, between the checked package and the staging folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "install/internal/extract_plan.hpp"

namespace zip_reader {
class Archive;
}

namespace install {

// Where an upgrade finds files it need not write again: the open Plugins folder, whose names the
// staged ones are going to replace, and a folder of the installation's own where a file may be
// made for a moment. -1 for none.
struct OldFiles {
    int plugins_fd = -1;
    int scratch_fd = -1;
};

// The extraction pass: writes every entry into the staging folder open at `staging_fd`, on as many
// workers as the plan allows and the machine has cores. Returns the number of files written, or
// the message of the first entry in archive order that failed, as one worker going through the
// entries in order would; messages name the entry's place in the Plugins folder `plugins_dir`,
// where it is going to land. Damaged data fails the same entry in any order; when the system fails
// one (a full disk, a quota), the staging folder is emptied and the entries are written again in
// order by one worker, as which entry meets such a failure depends on what was written before it.
// Every part of an entry's path is made and opened inside the one before it, never through a link.
// When `stop` is requested, no worker takes another entry, an entry being copied ends within one
// buffer, and the message is words::kInstallCancelled.
// A file of `old` at an entry's place that holds exactly the entry's bytes, with the permission
// bits the entry's file would be made with, made by the account installing and known by no other
// name, is given a second name in the staging folder instead of being written again: an upgrade
// then writes, flushes and later deletes only the files that changed.
std::expected<std::uint64_t, std::string> extract_entries(
    zip_reader::Archive& archive, const std::filesystem::path& plugins_dir, int staging_fd,
    const ExtractionPlan& plan, std::stop_token stop = {}, OldFiles old = {});

}  // namespace install
