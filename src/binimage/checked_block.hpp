// The 16-bit block checksum of the binary image format, and blocks stored with it.
#pragma once

#include <cstdint>

#include "common/file_io.hpp"

namespace travlok {

// Checksum of `length` bytes (messages call it a CRC): per byte B, with P the byte before it
// (0 for the first), the 16-bit state S becomes (S << 1, reduced by 0x8005 when bit 15 leaves)
// XOR ((P << 8) | B). Starts from 0 for every block; an empty block gives 0. `bytes` may be null
// when `length` is 0.
std::uint16_t block_checksum(const std::uint8_t* bytes, std::uint32_t length);

// Writes the bytes followed by their checksum, high byte first, into the output's buffer.
// A failed write ends the command with "Could not write to destination file".
void write_checked_block(const std::uint8_t* bytes, std::uint32_t length, OutputFile& out);
// Puts the bytes followed by their checksum at `destination`, which has room for length + 2
// bytes; returns the end of what it put there.
std::uint8_t* put_checked_block(const std::uint8_t* bytes, std::uint32_t length,
                                std::uint8_t* destination);
// Reads `length` bytes into `buffer` and the two checksum bytes behind them, and verifies them.
// On return the source stands right behind the checksum. A short read (also a file that ends
// inside the checksum) ends the command with "Could not read from source file", a mismatch with
// "CRC error in sourcefile!"; the buffer may then hold unverified bytes.
void read_checked_block(std::uint8_t* buffer, std::uint32_t length, ByteSource& in);

}  // namespace travlok
