// One factory per supported compression method; codec_for maps method numbers onto them.
#pragma once

#include "zip/internal/decoder.hpp"

namespace zip_reader::codecs {

std::expected<std::unique_ptr<Codec>, Error> stored(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> deflate(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> deflate64(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> bzip2(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> lzma(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> zstd(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> xz(const EntryFacts& facts);
std::expected<std::unique_ptr<Codec>, Error> ppmd(const EntryFacts& facts);

// Makes a codec whose library state init() sets up, answering whether that worked. A library that
// cannot set itself up (out of memory) says nothing about the archive: an i/o error.
template <class C>
std::expected<std::unique_ptr<Codec>, Error> make_initialised() {
    auto codec = std::make_unique<C>();
    if (!codec->init()) {
        return std::unexpected(io_error());
    }
    return codec;
}

}  // namespace zip_reader::codecs
