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
// For moving a 24-bit partial sum past the 64 bytes of a group: bits 0..7, 8..15, 16..23.
constexpr std::array<std::uint16_t, 256> SKIP_64_LOW = make_fold_table(64);
constexpr std::array<std::uint16_t, 256> SKIP_64_MIDDLE = make_fold_table(72);
constexpr std::array<std::uint16_t, 256> SKIP_64_HIGH = make_fold_table(80);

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

// sum b_i << (15-i) over the sixteen bytes at `p`: a value of 23 bits.
inline std::uint32_t spread16(const std::uint8_t* p) {
  return (spread8(p) << 8) ^ spread8(p + 8);
}

// `value` (below 2^24) times x^64, modulo G.
inline std::uint32_t skip_64(std::uint32_t value) {
  return SKIP_64_LOW[value & 0xFF] ^ SKIP_64_MIDDLE[(value >> 8) & 0xFF] ^
         SKIP_64_HIGH[value >> 16];
}

}  // namespace

std::uint16_t block_checksum(const std::uint8_t* bytes, std::uint32_t length) {
  if (length == 0) {
    return 0;
  }
  std::uint32_t sum = 0;  // A above, always below 2^16
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + length;
  if (end - p >= 128) {
    // Four independent sums, one for each quarter of every 64-byte group, so that four steps
    // run at once instead of one after the other. Quarter q of the last group is followed by
    // 16 * (3 - q) bytes, so the sums are joined with shifts of x^48, x^32, x^16 and 1.
    std::uint32_t quarters[4] = {spread16(p), spread16(p + 16), spread16(p + 32), spread16(p + 48)};
    for (p += 64; end - p >= 64; p += 64) {
      for (std::size_t q = 0; q < 4; ++q) {
        quarters[q] = skip_64(quarters[q]) ^ spread16(p + 16 * q);
      }
    }
    for (const std::uint32_t quarter : quarters) {
      sum = reduce((sum << 16) ^ quarter);
    }
  }
  for (; end - p >= 16; p += 16) {
    sum = reduce((sum << 16) ^ spread16(p));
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
