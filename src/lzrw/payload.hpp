// The compressed payload that both file formats carry: a 36-byte header and an LZRW3-A stream.
//
// Header, every number big-endian: "PZ", the plain size, the load address + 10 (modulo 2^32),
// the constant 1234567 and 22 zero bytes. Only the magic and the plain size are ever read back.
// The stream's length is not stored: it is the payload's length minus 36.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/image.hpp"
#include "lzrw/lzrw3a.hpp"

namespace travlok {

inline constexpr std::uint32_t PAYLOAD_HEADER_SIZE = 36;
inline constexpr std::uint8_t PAYLOAD_MAGIC[2] = {'P', 'Z'};

// The longest payload of `plain_size` bytes of data: the header and a copied stream.
inline std::uint64_t max_payload_size(std::uint32_t plain_size) {
  return std::uint64_t{PAYLOAD_HEADER_SIZE} + plain_size + LZRW3A_MAX_OVERHEAD;
}

// Replaces the image's plain data by its compressed payload (at most the plain size + 40 bytes).
// Asks for the payload buffer first, then the working memory; the other fields are unchanged.
void compress_payload(ImageRecord& image);

// Compresses the image's data into a payload that is handed to `drain` as it is produced,
// header first, without being kept whole: the memory behind the stretches handed over is given
// back. Returns the payload's length. The payload is the one compress_payload makes; a copied
// stream reaches the drain after a restart(), header and all. Asks for memory as
// compress_payload does; the image is unchanged.
std::uint32_t stream_payload(const ImageRecord& image, StreamDrain& drain);

// Replaces a loaded payload by the plain data it expands to and returns the payload's length.
// The expected plain size is taken from the payload header, or given by the file format.
// Fails with "Error while decompressing data" for a payload shorter than 40 bytes, an expected
// size that no stream of this length could produce (checked before any memory is asked for), a
// malformed stream or one that does not expand to exactly the expected size. Asks for the plain
// buffer first, then the working memory.
std::uint32_t expand_payload(ImageRecord& image);
std::uint32_t expand_payload(ImageRecord& image, std::uint32_t expected_size);

}  // namespace travlok
