// The extra fields of a ZIP record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zip_reader {

// The data of the extra field `id` among a record's extra fields.
std::optional<std::string_view> extra_field(std::string_view extra, std::uint16_t id);

}  // namespace zip_reader
