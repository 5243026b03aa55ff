// The 16-bit block checksum of the binary image format, checked blocks and big-endian numbers.
#pragma once

#include <cstdint>

#include "common/file_io.hpp"

namespace travlok {

inline constexpr std::string_view MSG_CRC_ERROR = "CRC error in sourcefile!";

// Checksum of `length` bytes (messages call it a CRC).
std::uint16_t block_checksum(const std::uint8_t* bytes, std::uint32_t length);

// Writes the bytes followed by their checksum, high byte first.
void write_checked_block(const std::uint8_t* bytes, std::uint32_t length, OutputFile& out);
// Reads `length` bytes and their stored checksum and verifies them. Failures end the command
// with "Could not read from source file" or "CRC error in sourcefile!".
void read_checked_block(std::uint8_t* buffer, std::uint32_t length, ByteSource& in);

inline void put_u32_be(std::uint8_t* destination, std::uint32_t value) {
  destination[0] = static_cast<std::uint8_t>(value >> 24);
  destination[1] = static_cast<std::uint8_t>(value >> 16);
  destination[2] = static_cast<std::uint8_t>(value >> 8);
  destination[3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t get_u32_be(const std::uint8_t* source) {
  return (std::uint32_t{source[0]} << 24) | (std::uint32_t{source[1]} << 16) |
         (std::uint32_t{source[2]} << 8) | std::uint32_t{source[3]};
}

}  // namespace travlok
