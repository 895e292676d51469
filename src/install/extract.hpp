#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "install/extract_plan.hpp"

namespace zip_reader {
class Archive;
}

namespace install {

class Replacement;

// The extraction pass: writes every entry into the Plugins folder, on as many workers as the plan
// allows and the machine has cores. Returns the number of files written, or the message of the
// first entry in archive order that failed, as one worker going through the entries in order
// would. Damaged data fails the same entry in any order; when the system fails one (a full disk, a
// quota), the pass is undone and the entries are written again in order by one worker, as which
// entry meets such a failure depends on what was written before. Everything created, also by
// entries after the failing one, is added to the replacement's record, so that a failure undoes
// all of it. Every part of an entry's path is made and opened inside the one before it, never
// through a link. When `stop` is requested, no worker takes another entry and the message is
// words::kInstallCancelled.
std::expected<std::uint64_t, std::string> extract_entries(zip_reader::Archive& archive,
                                                          const std::filesystem::path& plugins_dir,
                                                          const ExtractionPlan& plan,
                                                          Replacement& replacement,
                                                          std::stop_token stop = {});

}  // namespace install
