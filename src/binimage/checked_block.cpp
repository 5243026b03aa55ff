#include "binimage/checked_block.hpp"

#include "common/error.hpp"

namespace travlok {

// Placeholder until the checksum lands.
std::uint16_t block_checksum(const std::uint8_t*, std::uint32_t) { return 0; }
void write_checked_block(const std::uint8_t*, std::uint32_t, OutputFile&) {
  fatal_error("Binary files are not available yet");
}
void read_checked_block(std::uint8_t*, std::uint32_t, ByteSource&) {
  fatal_error("Binary files are not available yet");
}

}  // namespace travlok
