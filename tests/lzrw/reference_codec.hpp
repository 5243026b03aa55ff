// A deliberately plain second implementation of the stream format, kept as the yardstick that the
// fast codec is compared with byte for byte. Written step by step from the format rules, with no
// speed tricks; used by the tests and, as a baseline, by the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/image.hpp"

namespace travlok::reference {

// The partition (0 to 511) of the three bytes that begin a position.
int partition(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);

// The stream of `source`, as the compressor must produce it.
Bytes compress(const Bytes& source);

// The bytes `stream` expands to, or nothing when it is malformed or would produce more than
// `capacity` bytes.
std::optional<Bytes> decompress(const Bytes& stream, std::size_t capacity);

}  // namespace travlok::reference
