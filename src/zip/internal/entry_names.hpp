// How a stored entry name becomes text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zip_reader {

// The name as text: the Info-ZIP Unicode Path field when it belongs to this name, else the
// stored bytes as UTF-8 when they are (or the UTF-8 flag says so), else as code page 437.
// NUL bytes are kept: they make the name unsafe and must not vanish.
std::string entry_name(std::string_view stored, std::uint16_t flags, std::string_view extra);

}  // namespace zip_reader
