// The header of a binary image file, and its one reader and one writer.
//
// Layout: 'B', the type ('0' plain, '1' compressed), the name length n, n name bytes, then the
// load address, the data size and the entry address and, for the compressed type only, the
// uncompressed size, each a big-endian 32-bit number; then the 16-bit checksum of all of these
// bytes, high byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/file_io.hpp"
#include "common/image.hpp"

namespace travlok {

// Largest header with its checksum (compressed, 255-byte name).
inline constexpr std::size_t MAX_BINARY_HEADER_SIZE = 276;

struct BinaryHeader {
  bool compressed = false;
  std::uint8_t name_length = 0;
  std::array<std::uint8_t, NAME_CAPACITY> name{};
  std::uint32_t load_address = 0;
  // Length of the data area's content: the plain data, or the compressed payload.
  std::uint32_t data_size = 0;
  std::uint32_t entry_address = 0;
  // Size of the plain data; stored for the compressed type only.
  std::uint32_t plain_size = 0;
};

// Reads the magic, type and name length, and returns whether the file is of the compressed type.
// Fewer than three bytes end the command with "Could not read from source file"; a magic other
// than 'B', or a type other than '0' and '1', with "Unsupported Binary type".
bool read_binary_header_start(ByteSource& source, BinaryHeader& header);

// How the rest of a header is read: with its stored checksum verified, or taken as it is (name
// injection rewrites the checksum anyway, which is also the way to repair a damaged header).
enum class HeaderChecksum { verify, ignore };

// Reads the rest of the header that read_binary_header_start began, with its checksum, and
// leaves the source at the first byte of the data area. A short read ends the command with
// "Could not read from source file", a checksum that does not match (when verified) with
// "CRC error in header of sourcefile!".
void read_binary_header_rest(ByteSource& source, BinaryHeader& header, HeaderChecksum checksum);

// Stores the header followed by its checksum at `destination`, which has room for
// MAX_BINARY_HEADER_SIZE bytes, and returns its length.
std::size_t put_binary_header(const BinaryHeader& header, std::uint8_t* destination);

}  // namespace travlok
