// The span of the file each entry may take, so that no two entries share bytes.
#include "zip/internal/entry_layout.hpp"

#include <algorithm>
#include <utility>

namespace zip_reader {

std::expected<std::vector<std::uint64_t>, Error> entry_limits(const CentralDirectory& directory,
                                                              std::uint64_t file_size) {
    const std::vector<DirectoryEntry>& entries = directory.entries;
    // (local header offset, index), in file order.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        order.emplace_back(entries[i].local_header_offset, i);
    }
    std::ranges::sort(order);

    // The walk checked that the directory lies inside the file, so this cannot wrap.
    const std::uint64_t directory_end = directory.offset + directory.size;
    std::vector<std::uint64_t> limits(entries.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto [at, index] = order[k];
        const DirectoryEntry& e = entries[index];
        if (at >= directory.offset && at < directory_end) {
            return std::unexpected(past_limit(directory.offset, directory, file_size));
        }
        std::uint64_t limit = file_size;
        if (k + 1 < order.size()) {
            limit = std::min(limit, order[k + 1].first);
        }
        if (at < directory.offset) {
            limit = std::min(limit, directory.offset);
        }
        // The local name must be the central one, so only the local extra field is unknown yet.
        const std::uint64_t least = local_header_size + e.stored_name().size();
        if (at > limit || e.compressed_size > limit - at ||
            least > limit - at - e.compressed_size) {
            return std::unexpected(past_limit(limit, directory, file_size));
        }
        limits[index] = limit;
    }
    return limits;
}

Error past_limit(std::uint64_t limit, const CentralDirectory& directory, std::uint64_t file_size) {
    if (limit == file_size) {
        return invalid(Fault::truncated);
    }
    if (limit == directory.offset) {
        return invalid(Fault::entry_overlaps_directory);
    }
    return invalid(Fault::entries_overlap);
}

}  // namespace zip_reader
