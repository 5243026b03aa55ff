// The LZRW3-A compressor and decompressor. Pure functions over buffers: no files, no messages.
#pragma once

#include <cstdint>

#include "common/image.hpp"

namespace travlok {

// Compresses `source_length` bytes into `destination`, which must have room for
// `source_length` + 4 bytes; nothing is written beyond that. `work_memory` is WORK_MEMORY_SIZE
// bytes of scratch space with any content and alignment. Sets `destination_length` to the stream
// length: at most `source_length` for a compressed stream, `source_length` + 4 for a copied one.
void lzrw3a_compress(std::uint8_t* work_memory, const std::uint8_t* source,
                     std::uint32_t source_length, std::uint8_t* destination,
                     std::uint32_t& destination_length);

// Expands the stream of `source_length` bytes into `destination`. Never reads outside the source
// nor writes beyond `destination_capacity` bytes, whatever the stream holds. Returns false for a
// malformed stream (shorter than its flag bytes, cut inside a control word or an item) or one
// that would produce more than `destination_capacity` bytes; true with `destination_length` set
// otherwise.
bool lzrw3a_decompress(std::uint8_t* work_memory, const std::uint8_t* source,
                       std::uint32_t source_length, std::uint8_t* destination,
                       std::uint32_t destination_capacity, std::uint32_t& destination_length);

// The most bytes that any stream of `stream_length` bytes can expand to.
std::uint64_t lzrw3a_max_expanded_size(std::uint32_t stream_length);

}  // namespace travlok
