// The LZRW3-A compressor and decompressor. Pure functions over buffers: no files, no messages.
//
// Stream layout: 4 flag bytes (byte 0 is 1 for a copied stream, 0 for a compressed one; bytes 1
// to 3 are 0), then either the source bytes unchanged or groups of a 16-bit control word (low
// byte first; bit k set = item k is a copy item) and 1 to 16 items. A literal item is 1 byte; a
// copy item is 2 bytes naming an entry of a 4096-entry table that both ends rebuild in the same
// way, and a length of 3 to 18 bytes. The stream carries no length and no end mark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/stream_drain.hpp"

namespace travlok {

// Scratch memory that one compression or expansion needs (its hash table plus alignment).
inline constexpr std::size_t WORK_MEMORY_SIZE = 16400;
// Number of flag bytes in front of every stream.
inline constexpr std::uint32_t LZRW3A_FLAG_BYTES = 4;
// A copied stream is this many bytes longer than its source; no stream is longer than that.
inline constexpr std::uint32_t LZRW3A_MAX_OVERHEAD = 4;

// A drain is handed stretches of at least this many bytes, and a last, shorter one.
inline constexpr std::uint32_t DRAIN_STRETCH = std::uint32_t{1} << 20;

// Compresses `source_length` bytes into `destination`, which must have room for
// `source_length` + 4 bytes; nothing is written beyond that. `work_memory` is WORK_MEMORY_SIZE
// bytes of scratch space with any content and alignment. Sets `destination_length` to the stream
// length: at most `source_length` for a compressed stream, `source_length` + 4 for a copied one.
// The stream depends on the source bytes only.
//
// With a `drain`, the stream is also handed to it as it is produced, so that the caller need not
// keep it: bytes of `destination` that were handed over are never read or written again. A
// stream that turns out copied after all is handed over from the start again, after a
// restart(), straight from the source; it is then not put in `destination`.
void lzrw3a_compress(std::uint8_t* work_memory, const std::uint8_t* source,
                     std::uint32_t source_length, std::uint8_t* destination,
                     std::uint32_t& destination_length, StreamDrain* drain = nullptr);

// Expands the stream of `source_length` bytes into `destination`. Never reads outside the source
// nor writes beyond `destination_capacity` bytes, whatever the stream holds. Returns false for a
// malformed stream (shorter than its flag bytes, cut inside a control word or an item) or one
// that would produce more than `destination_capacity` bytes; true with `destination_length` set
// otherwise. On false the destination holds no usable data; on true the bytes between
// `destination_length` and the capacity may have been changed too. `destination` may be null
// when `destination_capacity` is 0.
bool lzrw3a_decompress(std::uint8_t* work_memory, const std::uint8_t* source,
                       std::uint32_t source_length, std::uint8_t* destination,
                       std::uint32_t destination_capacity, std::uint32_t& destination_length);

// The most bytes that any stream of `stream_length` bytes (flag bytes included) can expand to,
// whatever its flag byte says; the bound is reached by some stream of every length. Lets a caller
// refuse an announced size that no stream of that length could produce before it allocates.
std::uint64_t lzrw3a_max_expanded_size(std::uint32_t stream_length);

}  // namespace travlok
