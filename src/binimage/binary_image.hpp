// The binary image container: header with checksum, data in checked blocks of BLOCK_SIZE bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/file_io.hpp"
#include "common/image.hpp"

namespace travlok {

// Largest header with its checksum (compressed, 255-byte name).
inline constexpr std::size_t MAX_BINARY_HEADER_SIZE = 276;

// Loads the binary image file at `path` into `image`, printing its progress line, and expands a
// compressed image. Returns the stored payload size for a compressed file, else 0.
std::uint32_t read_binary_image(const std::string& path, ImageRecord& image);

// The same, reading from `source`; `path` is only used in the progress line.
std::uint32_t read_binary_image(ByteSource& source, const std::string& path, ImageRecord& image);

// Writes `image` as a binary image file at `path` (compressed when `compress` is set), printing
// its progress line. Consumes the image's data.
void write_binary_image(const std::string& path, ImageRecord& image, bool compress);

}  // namespace travlok
