// The binary image container: header with checksum, data in checked blocks of BLOCK_SIZE bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "common/image.hpp"

namespace travlok {

// Largest data block of a binary image file.
inline constexpr std::uint32_t BLOCK_SIZE = 1024;

// Loads the binary image file at `path` into `image`, printing "Reading binary file %s\n" or
// "Reading compressed binary file %s\n" once the type is known, and expands a compressed image
// to the size its header announces. Returns the stored payload length for a compressed file,
// else 0. Only the first name_length bytes of `image.name` are written. The file is closed before
// the expansion starts.
std::uint32_t read_binary_image(const std::string& path, ImageRecord& image);

// The same, reading from `source` (from its current position); `path` is only used in the
// progress line. The data buffer is never reserved beyond what the source still holds, so a
// header announcing more data than that fails when the source runs out, without first
// allocating the announced size.
std::uint32_t read_binary_image(ByteSource& source, const std::string& path, ImageRecord& image);

// Writes `image` as a binary image file at `path` (compressed when `compress` is set) through
// OutputFile: the destination is created first, then "Writing binary file %s\n" or
// "Writing compressed binary file %s\n" is printed, and the file replaces the destination only
// once it is complete. Consumes the image's data (empty on return).
void write_binary_image(const std::string& path, ImageRecord& image, bool compress);

}  // namespace travlok
