// The CRC-32 of entry data, from ISA-L where the system has it, zlib's otherwise.
#include "zip/internal/crc32.hpp"

#if KORVA_HAVE_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

namespace zip_reader {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
#if KORVA_HAVE_ISAL
    // Carry-less multiplication: several times zlib's table-driven CRC (bench/run.sh, "codecs").
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
#else
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
#endif
}

}  // namespace zip_reader
