// Big-endian 32-bit numbers, as every file format of the tool stores them.
#pragma once

#include <cstdint>

namespace travlok {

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
