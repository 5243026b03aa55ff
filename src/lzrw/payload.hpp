// The compressed payload that both file formats carry: a 36-byte header and an LZRW3-A stream.
#pragma once

#include <cstdint>

#include "common/image.hpp"

namespace travlok {

inline constexpr std::uint32_t PAYLOAD_HEADER_SIZE = 36;
inline constexpr std::uint8_t PAYLOAD_MAGIC[2] = {'P', 'Z'};

// Replaces the image's plain data by its compressed payload.
void compress_payload(ImageRecord& image);

// Replaces a loaded payload by the plain data it expands to and returns the payload's length.
// The expected plain size is taken from the payload header, or given by the file format.
std::uint32_t expand_payload(ImageRecord& image);
std::uint32_t expand_payload(ImageRecord& image, std::uint32_t expected_size);

}  // namespace travlok
