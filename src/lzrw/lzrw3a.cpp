#include "lzrw/lzrw3a.hpp"

#include <cstring>

namespace travlok {

// Placeholder until the codec lands: always the copied stream.
void lzrw3a_compress(std::uint8_t*, const std::uint8_t* source, std::uint32_t source_length,
                     std::uint8_t* destination, std::uint32_t& destination_length) {
  destination[0] = 1;
  destination[1] = destination[2] = destination[3] = 0;
  if (source_length != 0) {
    std::memcpy(destination + 4, source, source_length);
  }
  destination_length = source_length + 4;
}
bool lzrw3a_decompress(std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                       std::uint32_t, std::uint32_t&) {
  return false;
}
std::uint64_t lzrw3a_max_expanded_size(std::uint32_t) { return 0; }

}  // namespace travlok
