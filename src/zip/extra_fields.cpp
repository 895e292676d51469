// Finding one extra field among a record's extra fields.
#include "zip/internal/extra_fields.hpp"

#include "zip/internal/byte_reads.hpp"

namespace zip_reader {

// Walks fields of a 2-byte id, a 2-byte size and the data, and returns the first match's data as a
// view into the caller's bytes, which must outlive it.
std::optional<std::string_view> extra_field(std::string_view extra, std::uint16_t id) {
    while (extra.size() >= 4) {
        const auto field = static_cast<std::uint16_t>(little_endian(extra.data(), 2));
        const auto size = static_cast<std::size_t>(little_endian(extra.data() + 2, 2));
        // Compared this way round, the subtraction cannot wrap: the loop guarantees 4 bytes.
        if (size > extra.size() - 4) {
            break;
        }
        if (field == id) {
            return extra.substr(4, size);
        }
        extra.remove_prefix(4 + size);
    }
    return std::nullopt;
}

}  // namespace zip_reader
