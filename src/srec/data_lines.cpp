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

#if defined(__SSE2__)
// Sixteen digits to eight bytes, each in the low byte of a 16-bit lane; `valid` gets a bit set
// for every character that is a hexadecimal digit.
inline __m128i decode_sixteen_digits(const std::uint8_t* digits, int& valid) {
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
  const __m128i decimal = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  valid = _mm_movemask_epi8(_mm_or_si128(is_decimal, is_letter));
  const __m128i nibbles =
      _mm_or_si128(_mm_and_si128(is_decimal, decimal),
                   _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  // The high digit of a pair is in the low byte of its lane.
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                      _mm_srli_epi16(nibbles, 8));
}
#endif

// Decodes `pairs` digit pairs at `digits` into bytes and adds them up in `sum`; false when any
// character is not a hexadecimal digit. Reads nothing beyond the 2 * `pairs` characters; may
// write up to 8 bytes beyond the `pairs` bytes.
bool decode_hex_pairs(const std::uint8_t* digits, std::size_t pairs, std::uint8_t* bytes,
                      unsigned& sum) {
#if defined(__SSE2__)
  // Sixteen digits at a time; a final block that would run past the digits is taken from their
  // end instead, overlapping the block before it. The sum is taken from the registers: reading
  // the stored bytes back at once would stall on the stores.
  const std::size_t characters = 2 * pairs;
  if (characters >= 16) {
    // Loaded at KEEP_FROM + 8 - n: n zero bytes, then ones; masks out bytes already summed.
    alignas(16) static constexpr std::uint8_t KEEP_FROM[24] = {
        0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    int valid = 0xFFFF;
    std::size_t summed_to = 0;  // characters whose bytes are in `total`
    for (std::size_t at = 0;;) {
      int block_valid = 0;
      const __m128i values = decode_sixteen_digits(digits + at, block_valid);
      valid &= block_valid;
      const __m128i packed = _mm_packus_epi16(values, zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + at / 2), packed);
      const std::size_t repeated = (summed_to - at) / 2;
      const __m128i fresh = _mm_and_si128(
          packed, _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP_FROM + 8 - repeated)));
      total = _mm_add_epi64(total, _mm_sad_epu8(fresh, zero));
      summed_to = at + 16;
      if (at + 16 == characters) {
        break;
      }
      at = std::min(at + 16, characters - 16);
    }
    sum = static_cast<unsigned>(_mm_cvtsi128_si32(total));
    return valid == 0xFFFF;
  }
#endif
  unsigned invalid = 0;
  unsigned total = 0;
  for (std::size_t done = 0; done < pairs; ++done) {
    const std::uint16_t value = pair_value(digits + 2 * done);
    invalid |= value;
    bytes[done] = static_cast<std::uint8_t>(value);
    total += bytes[done];
  }
  sum = total;
  return (invalid & INVALID_PAIR) == 0;
}

#if defined(__SSE2__) && defined(__x86_64__)
// Characters the register decoder may read from the first digit on: three blocks of 32.
constexpr std::size_t REGISTER_DECODE_REACH = 96;

// Moves the bytes of `lines` (48 bytes in three registers) down by SHIFT bytes into `out`.
template <int SHIFT>
inline void store_shifted(const __m128i (&lines)[3], std::uint8_t* out) {
  const __m128i parts[3] = {
      _mm_or_si128(_mm_srli_si128(lines[0], SHIFT), _mm_slli_si128(lines[1], 16 - SHIFT)),
      _mm_or_si128(_mm_srli_si128(lines[1], SHIFT), _mm_slli_si128(lines[2], 16 - SHIFT)),
      _mm_srli_si128(lines[2], SHIFT)};
  for (std::size_t i = 0; i < 3; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), parts[i]);
  }
}

// Decodes the `pairs` (at most 47) digit pairs of a line in registers, so that no byte is
// stored and read back: checks the digits and the checksum, takes the address of `width` bytes
// and writes the data (and the bytes behind it, up to 48 in all) to `out`. The characters up to
// REGISTER_DECODE_REACH from `digits` must be readable; those behind the pairs are ignored.
inline bool decode_line_in_registers(const std::uint8_t* digits, std::size_t pairs, unsigned width,
                                     std::uint32_t& address, std::uint8_t* out) {
  // Loaded at KEEP_FIRST + 16 - n: n bytes of ones, then zeros.
  alignas(16) static constexpr std::uint8_t KEEP_FIRST[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0};
  const std::size_t characters = 2 * pairs;
  __m128i lines[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  __m128i total = _mm_setzero_si128();
  for (std::size_t i = 0; 32 * i < characters; ++i) {
    const std::uint8_t* const block = digits + 32 * i;
    int valid_low = 0;
    int valid_high = 0;
    const __m128i low = decode_sixteen_digits(block, valid_low);
    const __m128i high = decode_sixteen_digits(block + 16, valid_high);
    std::uint32_t valid =
        static_cast<std::uint32_t>(valid_low) | static_cast<std::uint32_t>(valid_high) << 16;
    const std::size_t remaining = characters - 32 * i;
    if (remaining < 32) {
      valid |= ~std::uint32_t{0} << remaining;
    }
    if (valid != ~std::uint32_t{0}) {
      return false;
    }
    // Bytes behind the pairs are cleared, so that they add nothing to the sum.
    const std::size_t kept = std::min<std::size_t>(remaining / 2, 16);
    lines[i] =
        _mm_and_si128(_mm_packus_epi16(low, high),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP_FIRST + 16 - kept)));
    total = _mm_add_epi64(total, _mm_sad_epu8(lines[i], _mm_setzero_si128()));
  }
  // The count, the address, the data and the checksum add up to 0xFF in a valid line.
  const auto sum = static_cast<unsigned>(_mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4));
  if ((sum & 0xFF) != 0xFF) {
    return false;
  }
  // Bytes 1 to `width` hold the address, most significant first.
  const auto head = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lines[0]));
  address = __builtin_bswap32(static_cast<std::uint32_t>(head >> 8)) >> (8 * (4 - width));
  switch (width) {
    case 2:
      store_shifted<3>(lines, out);
      break;
    case 3:
      store_shifted<4>(lines, out);
      break;
    default:
      store_shifted<5>(lines, out);
      break;
  }
  return true;
}
#endif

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
  // them and for what the decoder and the fixed-size copy below touch behind them; `out` has
  // room for a record's data capacity.
  const std::size_t pairs = std::size_t{count} + 1;
  const unsigned bytes = count - width - 1;
#if defined(__SSE2__) && defined(__x86_64__)
  if (static_cast<std::size_t>(end - line) >= 2 + REGISTER_DECODE_REACH) {
    if (!decode_line_in_registers(line + 2, pairs, width, address, out)) {
      return 0;
    }
    data_length = static_cast<std::uint8_t>(bytes);
    return length;
  }
#endif
  alignas(16) std::uint8_t decoded[SRECORD_DATA_CAPACITY + 16];
  unsigned sum = 0;
  if (!decode_hex_pairs(line + 2, pairs, decoded, sum)) {
    return 0;
  }
  // The count, the address, the data and the checksum add up to 0xFF in a valid line.
  if ((sum & 0xFF) != 0xFF) {
    return 0;
  }
  std::uint32_t value = 0;
  for (unsigned i = 1; i <= width; ++i) {
    value = value << 8 | decoded[i];
  }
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
      __builtin_prefetch(line + 512);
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
