#pragma once

#include "zip/decoder.hpp"

// One factory per supported compression method; codec_for maps method numbers onto them.
namespace zip_reader::codecs {

std::expected<std::unique_ptr<Codec>, Error> stored(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> deflate(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> bzip2(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> lzma(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> zstd(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> xz(const EntryFacts& facts);

// The detail of every codec's complaint about malformed compressed data.
inline constexpr const char* corrupt_data = "Compressed data invalid";

}  // namespace zip_reader::codecs
