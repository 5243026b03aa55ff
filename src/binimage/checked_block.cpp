#include "binimage/checked_block.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace travlok {

namespace {

// The checksum state is a polynomial over GF(2) reduced modulo G = x^16 + x^15 + x^2 + 1 (the
// feedback 0x8005). Each byte multiplies the state by x and adds the word (P << 8) | B, so over
// a block b1..bn
//   S = sum b_k x^(n-k) + x^7 * sum_{k<n} b_k x^(n-k) = A + x^7 (A + b_n)   (mod G),
// where A = sum b_k x^(n-k) is the same recurrence fed with B alone. A advances by only one bit
// per byte, so sixteen bytes shift it by x^16 and add sum b_i << (16-i), a value of 23 bits:
// two table lookups per sixteen bytes replace 128 conditional reductions, and the chain from
// one step to the next stays short.
constexpr std::uint32_t FEEDBACK = 0x8005;

// Multiplies `value` (below 2^16) by x^shift modulo G, one bit at a time.
constexpr std::uint32_t shift_mod_g(std::uint32_t value, int shift) {
  for (int bit = 0; bit < shift; ++bit) {
    value = ((value << 1) ^ ((value & 0x8000) != 0 ? FEEDBACK : 0)) & 0xFFFF;
  }
  return value;
}

// table[h] = h * x^shift mod G, for folding bits above bit 15 back into the state.
constexpr std::array<std::uint16_t, 256> make_fold_table(int shift) {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t high = 0; high < 256; ++high) {
    table[high] = static_cast<std::uint16_t>(shift_mod_g(high, shift));
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> FOLD_16 = make_fold_table(16);  // bits 16..23
constexpr std::array<std::uint16_t, 256> FOLD_24 = make_fold_table(24);  // bits 24..31

// Folds a 32-bit value to its 16-bit remainder modulo G.
inline std::uint32_t reduce(std::uint32_t value) {
  return (value & 0xFFFF) ^ FOLD_16[(value >> 16) & 0xFF] ^ FOLD_24[value >> 24];
}

// sum b_i << (7-i) over the eight bytes at `p`: byte i moved 7 - i bits up, all XORed together.
inline std::uint32_t spread8(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  // Byte i sits at bit 8i; neighbours are folded pairwise, then pairs of pairs, then the halves.
  const std::uint64_t pairs =
      ((word & 0x00FF00FF00FF00FFULL) << 1) ^ ((word >> 8) & 0x00FF00FF00FF00FFULL);
  const std::uint64_t quads =
      ((pairs & 0x0000FFFF0000FFFFULL) << 2) ^ ((pairs >> 16) & 0x0000FFFF0000FFFFULL);
  return static_cast<std::uint32_t>(((quads & 0xFFFFFFFFULL) << 4) ^ (quads >> 32));
}

}  // namespace

std::uint16_t block_checksum(const std::uint8_t* bytes, std::uint32_t length) {
  if (length == 0) {
    return 0;
  }
  std::uint32_t sum = 0;  // A above, always below 2^16
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + length;
  for (; end - p >= 16; p += 16) {
    sum = reduce((sum << 16) ^ (spread8(p) << 8) ^ spread8(p + 8));
  }
  for (; p != end; ++p) {
    sum = shift_mod_g(sum, 1) ^ *p;
  }
  const std::uint32_t last = end[-1];
  return static_cast<std::uint16_t>(reduce(sum ^ (sum << 7) ^ (last << 7)));
}

std::uint8_t* put_checked_block(const std::uint8_t* bytes, std::uint32_t length,
                                std::uint8_t* destination) {
  if (length != 0) {
    std::memcpy(destination, bytes, length);
  }
  const std::uint16_t checksum = block_checksum(bytes, length);
  destination[length] = static_cast<std::uint8_t>(checksum >> 8);
  destination[length + 1] = static_cast<std::uint8_t>(checksum);
  return destination + length + 2;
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
