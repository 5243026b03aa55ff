#include "binimage/checked_block.hpp"

#include <array>

#include "common/error.hpp"

namespace travlok {

namespace {

// The checksum state is a polynomial over GF(2) reduced modulo G = x^16 + x^15 + x^2 + 1 (the
// feedback 0x8005). Each byte multiplies the state by x and adds the word (P << 8) | B, so over
// a block b1..bn
//   S = sum b_k x^(n-k) + x^7 * sum_{k<n} b_k x^(n-k) = A + x^7 (A + b_n)   (mod G),
// where A = sum b_k x^(n-k) is the same recurrence fed with B alone. A advances by only one bit
// per byte, so eight bytes shift it by x^8 and their contribution, sum b_i << (8-i), never
// exceeds 15 bits: one table lookup per eight bytes replaces 64 conditional reductions.
constexpr std::uint32_t FEEDBACK = 0x8005;

// REDUCE[h] = h * x^16 mod G, for folding the bits above bit 15 back into the state.
constexpr std::array<std::uint16_t, 256> make_reduce_table() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t high = 0; high < 256; ++high) {
    std::uint32_t state = high;
    for (int bit = 0; bit < 16; ++bit) {
      state = ((state << 1) ^ ((state & 0x8000) != 0 ? FEEDBACK : 0)) & 0xFFFF;
    }
    table[high] = static_cast<std::uint16_t>(state);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> REDUCE = make_reduce_table();

// Folds a value of at most 24 bits to its 16-bit remainder modulo G.
inline std::uint32_t reduce(std::uint32_t value) {
  return (value & 0xFFFF) ^ REDUCE[value >> 16];
}

}  // namespace

std::uint16_t block_checksum(const std::uint8_t* bytes, std::uint32_t length) {
  if (length == 0) {
    return 0;
  }
  std::uint32_t sum = 0;  // A above, always below 2^16
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + length;
  for (; end - p >= 8; p += 8) {
    const std::uint32_t spread = (std::uint32_t{p[0]} << 7) ^ (std::uint32_t{p[1]} << 6) ^
                                 (std::uint32_t{p[2]} << 5) ^ (std::uint32_t{p[3]} << 4) ^
                                 (std::uint32_t{p[4]} << 3) ^ (std::uint32_t{p[5]} << 2) ^
                                 (std::uint32_t{p[6]} << 1) ^ std::uint32_t{p[7]};
    sum = reduce((sum << 8) ^ spread);
  }
  for (; p != end; ++p) {
    sum = (((sum << 1) ^ ((sum & 0x8000) != 0 ? FEEDBACK : 0)) & 0xFFFF) ^ *p;
  }
  const std::uint32_t last = end[-1];
  return static_cast<std::uint16_t>(reduce(sum ^ (sum << 7) ^ (last << 7)));
}

void write_checked_block(const std::uint8_t* bytes, std::uint32_t length, OutputFile& out) {
  out.write(std::span(bytes, length));
  const std::uint16_t checksum = block_checksum(bytes, length);
  const std::uint8_t stored[2] = {static_cast<std::uint8_t>(checksum >> 8),
                                  static_cast<std::uint8_t>(checksum)};
  out.write(std::span(stored));
}

void read_checked_block(std::uint8_t* buffer, std::uint32_t length, ByteSource& in) {
  if (in.read(buffer, length) != length) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  const std::uint16_t checksum = block_checksum(buffer, length);
  std::uint8_t stored[2];
  if (in.read(stored, 2) != 2) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  if (stored[0] != (checksum >> 8) || stored[1] != (checksum & 0xFF)) {
    fatal_error(MSG_CRC_ERROR);
  }
}

}  // namespace travlok
