#include "srec/data_lines.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace travlok {

namespace {

// A digit pair looked up as one 16-bit index (first character in the low byte): the byte's value,
// or INVALID_PAIR set when either character is not a hexadecimal digit.
constexpr std::uint16_t INVALID_PAIR = 0x100;

constexpr std::array<std::uint16_t, 65536> make_pair_values() {
  std::array<std::uint16_t, 65536> values{};
  for (unsigned index = 0; index < values.size(); ++index) {
    const std::uint8_t high = detail::HEX_DIGIT_VALUES[index & 0xFF];
    const std::uint8_t low = detail::HEX_DIGIT_VALUES[index >> 8];
    values[index] = (high | low) > 15 ? INVALID_PAIR : static_cast<std::uint16_t>(high << 4 | low);
  }
  return values;
}

// Built when the program starts: too large for every compiler's constant evaluation.
const std::array<std::uint16_t, 65536> PAIR_VALUES = make_pair_values();

inline std::uint16_t pair_value(const std::uint8_t* digits) {
  return PAIR_VALUES[static_cast<unsigned>(digits[0]) | static_cast<unsigned>(digits[1]) << 8];
}

// Decodes `pairs` digit pairs at `digits` into bytes; false when any character is not a
// hexadecimal digit. Reads nothing beyond the 2 * `pairs` characters.
bool decode_hex_pairs(const std::uint8_t* digits, std::size_t pairs, std::uint8_t* bytes) {
  std::size_t done = 0;
#if defined(__SSE2__)
  // Sixteen digits at a time; a final block that would run past the digits is taken from their
  // end instead, overlapping the block before it.
  const std::size_t characters = 2 * pairs;
  if (characters >= 16) {
    const __m128i zero_char = _mm_set1_epi8('0');
    const __m128i lower_a = _mm_set1_epi8('a');
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i five = _mm_set1_epi8(5);
    const __m128i ten = _mm_set1_epi8(10);
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    int valid = 0xFFFF;
    for (std::size_t at = 0;;) {
      const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + at));
      const __m128i decimal = _mm_sub_epi8(text, zero_char);
      const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, nine), decimal);
      const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, case_bit), lower_a);
      const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, five), letter);
      valid &= _mm_movemask_epi8(_mm_or_si128(is_decimal, is_letter));
      const __m128i nibbles = _mm_or_si128(_mm_and_si128(is_decimal, decimal),
                                           _mm_and_si128(is_letter, _mm_add_epi8(letter, ten)));
      // Each 16-bit lane holds a pair: the high digit in its low byte.
      const __m128i values = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, low_byte), 4),
                                          _mm_srli_epi16(nibbles, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + at / 2),
                       _mm_packus_epi16(values, values));
      if (at + 16 == characters) {
        break;
      }
      at = std::min(at + 16, characters - 16);
    }
    return valid == 0xFFFF;
  }
#endif
  unsigned invalid = 0;
  for (; done < pairs; ++done) {
    const std::uint16_t value = pair_value(digits + 2 * done);
    invalid |= value;
    bytes[done] = static_cast<std::uint8_t>(value);
  }
  return (invalid & INVALID_PAIR) == 0;
}

// Sum of the first `count` bytes at `bytes`, whose buffer has room for 16 more.
unsigned sum_of_bytes(std::uint8_t* bytes, std::size_t count) {
#if defined(__SSE2__)
  std::memset(bytes + count, 0, 16);
  __m128i total = _mm_setzero_si128();
  for (std::size_t at = 0; at < count; at += 16) {
    total = _mm_add_epi64(
        total, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)),
                            _mm_setzero_si128()));
  }
  return static_cast<unsigned>(_mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4));
#else
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += bytes[i];
  }
  return sum;
#endif
}

// Parses the ordinary data line at `line` (type '1' to '3', digits only, then LF or CR LF,
// within MAX_LINE_LENGTH characters as `mode` counts them) and decodes its data to `out`.
// Returns the line's length in bytes, or 0 when the line is anything else (malformed, unusual,
// or not wholly inside [line, end)); such a line is left to the exact rules.
std::size_t parse_ordinary_line(const std::uint8_t* line, const std::uint8_t* end, LineEnds mode,
                                std::uint32_t& address, std::uint8_t* out,
                                std::uint8_t& data_length) {
  if (end - line < 4 || line[0] != 'S') {
    return 0;
  }
  const unsigned type = static_cast<unsigned>(line[1]) - '1';
  const std::uint16_t count = pair_value(line + 2);
  if (type > 2 || count == INVALID_PAIR) {
    return 0;
  }
  const unsigned width = type + 2;
  if (count < width + 1) {
    return 0;
  }
  // Digits run up to `checked`: count, address, data, checksum.
  const std::size_t checked = 4 + 2 * std::size_t{count};
  if (static_cast<std::size_t>(end - line) < checked + 1) {
    return 0;
  }
  std::size_t length = 0;
  std::size_t characters = 0;
  if (line[checked] == '\n') {
    length = characters = checked + 1;
  } else if (line[checked] == '\r' && static_cast<std::size_t>(end - line) >= checked + 2 &&
             line[checked + 1] == '\n') {
    length = checked + 2;
    characters = mode == LineEnds::text ? checked + 1 : checked + 2;
  } else {
    return 0;
  }
  if (characters > MAX_LINE_LENGTH) {
    return 0;
  }

  // Within 99 characters a line holds at most 47 pairs (45 data bytes). `decoded` has room for
  // them and for a block of zeros behind them, so that it can be summed and copied in whole
  // 16-byte blocks; `out` has room for a record's data capacity.
  const std::size_t pairs = std::size_t{count} + 1;
  alignas(16) std::uint8_t decoded[SRECORD_DATA_CAPACITY + 16];
  if (!decode_hex_pairs(line + 2, pairs, decoded)) {
    return 0;
  }
  // The count, the address, the data and the checksum add up to 0xFF in a valid line.
  if ((sum_of_bytes(decoded, pairs) & 0xFF) != 0xFF) {
    return 0;
  }
  std::uint32_t value = 0;
  for (unsigned i = 1; i <= width; ++i) {
    value = value << 8 | decoded[i];
  }
  const unsigned bytes = count - width - 1;
  // A fixed-size copy of every byte a line can carry; only `bytes` of them are committed.
  static_assert(1 + 4 + 48 <= sizeof decoded && 48 <= SRECORD_DATA_CAPACITY);
  std::memcpy(out, decoded + 1 + width, 48);
  address = value;
  data_length = static_cast<std::uint8_t>(bytes);
  return length;
}

}  // namespace

void read_ordinary_lines(ByteSource& source, LineEnds mode, AddressChain& chain, DataSink& sink,
                         std::uint64_t stop_at) {
  for (;;) {
    const std::uint64_t position = source.position();
    if (position >= stop_at) {
      return;
    }
    const auto window = source.peek(std::size_t{64} << 10);
    const std::uint8_t* const start = window.data();
    const std::uint8_t* const end = start + window.size();
    // Lines that begin at `last` or later are not taken.
    const std::uint8_t* const last =
        stop_at - position < window.size() ? start + (stop_at - position) : end;
    const std::uint8_t* line = start;
    while (line < last) {
      std::uint32_t address = 0;
      std::uint8_t data_length = 0;
      std::uint8_t* out = sink.room();
      const std::size_t length = parse_ordinary_line(line, end, mode, address, out, data_length);
      if (length == 0 || !chain.accepts(address)) {
        break;
      }
      sink.commit(data_length);
      chain.size += data_length;
      line += length;
    }
    source.consume(static_cast<std::size_t>(line - start));
    // A line cut by the edge of the window is tried again on the next window; a line that fails
    // at the start of a window is not ordinary (or the input ends within it).
    if (line == start || line >= last) {
      return;
    }
  }
}

}  // namespace travlok
