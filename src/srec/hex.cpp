#include "srec/hex.hpp"

#include <algorithm>

#if defined(TRAVLOK_HEX_SSE2)
#include <emmintrin.h>
#endif

#include "common/error.hpp"
#include "common/messages.hpp"

namespace travlok {

std::uint8_t hex_digit_value(char digit) {
  const std::uint8_t value = detail::HEX_DIGIT_VALUES[static_cast<unsigned char>(digit)];
  if (value == detail::NOT_A_DIGIT) {
    fatal_error(MSG_HEX_DIGIT_EXPECTED);
  }
  return value;
}

std::uint8_t parse_hex_byte(const char* digits) {
  const std::uint8_t high = hex_digit_value(digits[0]);
  const std::uint8_t low = hex_digit_value(digits[1]);
  return static_cast<std::uint8_t>(high * 16 + low);
}

void format_hex_byte(std::uint8_t value, char* digits) {
  digits[0] = detail::HEX_PAIRS[value][0];
  digits[1] = detail::HEX_PAIRS[value][1];
}

namespace detail {

bool decode_line_plain(const std::uint8_t* digits, std::size_t pairs, unsigned width,
                       std::uint32_t& address, std::uint8_t* data) {
  // NOT_A_DIGIT has its high bits set, which no digit's value has: one test for the whole line.
  unsigned seen = 0;
  unsigned sum = 0;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned high = HEX_DIGIT_VALUES[digits[2 * i]];
    const unsigned low = HEX_DIGIT_VALUES[digits[2 * i + 1]];
    seen |= high | low;
    const auto byte = static_cast<std::uint8_t>(high << 4 | low);
    sum += byte;
    if (i == 0) {
      continue;  // the count
    }
    if (i <= width) {
      value = value << 8 | byte;
    } else if (i + 1 < pairs) {
      data[i - width - 1] = byte;
    }
  }
  address = value;
  return seen <= 15 && (sum & 0xFF) == 0xFF;
}

#if defined(TRAVLOK_HEX_SSE2)

namespace {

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

// Moves the 48 bytes in `bytes` down by SHIFT bytes into `out`.
template <int SHIFT>
inline void store_shifted(const __m128i (&bytes)[3], std::uint8_t* out) {
  const __m128i parts[3] = {
      _mm_or_si128(_mm_srli_si128(bytes[0], SHIFT), _mm_slli_si128(bytes[1], 16 - SHIFT)),
      _mm_or_si128(_mm_srli_si128(bytes[1], SHIFT), _mm_slli_si128(bytes[2], 16 - SHIFT)),
      _mm_srli_si128(bytes[2], SHIFT)};
  for (std::size_t i = 0; i < 3; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), parts[i]);
  }
}

}  // namespace

// The whole line stays in registers, 32 digits at a time, so that no byte is stored and read
// back before the data goes out in place.
bool decode_line_sse2(const std::uint8_t* digits, std::size_t pairs, unsigned width,
                      std::uint32_t& address, std::uint8_t* data) {
  // Loaded at KEEP_FIRST + 16 - n: n bytes of ones, then zeros.
  alignas(16) static constexpr std::uint8_t KEEP_FIRST[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0};
  const std::size_t characters = 2 * pairs;
  __m128i bytes[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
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
    bytes[i] =
        _mm_and_si128(_mm_packus_epi16(low, high),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP_FIRST + 16 - kept)));
    total = _mm_add_epi64(total, _mm_sad_epu8(bytes[i], _mm_setzero_si128()));
  }
  const auto sum = static_cast<unsigned>(_mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4));
  if ((sum & 0xFF) != 0xFF) {
    return false;
  }
  // Bytes 1 to `width` hold the address, most significant first.
  const auto head = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes[0], 1)));
  address = __builtin_bswap32(head) >> (8 * (4 - width));
  switch (width) {
    case 2:
      store_shifted<3>(bytes, data);
      break;
    case 3:
      store_shifted<4>(bytes, data);
      break;
    default:
      store_shifted<5>(bytes, data);
      break;
  }
  return true;
}

#endif

}  // namespace detail

bool decode_line(const std::uint8_t* digits, std::size_t pairs, unsigned width,
                 std::uint32_t& address, std::uint8_t* data) {
#if defined(TRAVLOK_HEX_SSE2)
  return detail::decode_line_sse2(digits, pairs, width, address, data);
#else
  return detail::decode_line_plain(digits, pairs, width, address, data);
#endif
}

namespace {

inline char* put_hex(char* out, std::uint8_t byte) {
  out[0] = detail::HEX_PAIRS[byte][0];
  out[1] = detail::HEX_PAIRS[byte][1];
  return out + 2;
}

// 'S', the type, the count and the address; adds the count and the address bytes to `sum`.
inline char* put_line_head(char type, unsigned width, std::uint32_t address,
                           std::size_t data_length, unsigned& sum, char* out) {
  const auto count = static_cast<std::uint8_t>(width + data_length + 1);
  *out++ = 'S';
  *out++ = type;
  out = put_hex(out, count);
  sum += count;
  for (int shift = 8 * (static_cast<int>(width) - 1); shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(address >> shift);
    out = put_hex(out, byte);
    sum += byte;
  }
  return out;
}

// The checksum of a line whose bytes add up to `sum`, and CR LF.
inline char* put_line_end(unsigned sum, char* out) {
  out = put_hex(out, static_cast<std::uint8_t>(0xFF - (sum & 0xFF)));
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

}  // namespace

namespace detail {

char* format_line_plain(char type, unsigned width, std::uint32_t address, const std::uint8_t* data,
                        std::size_t data_length, char* out) {
  unsigned sum = 0;
  out = put_line_head(type, width, address, data_length, sum, out);
  for (std::size_t i = 0; i < data_length; ++i) {
    out = put_hex(out, data[i]);
    sum += data[i];
  }
  return put_line_end(sum, out);
}

#if defined(TRAVLOK_HEX_SSE2)

namespace {

// Sixteen bytes as 32 upper-case hexadecimal digits.
inline void put_hex_sixteen(__m128i bytes, char* out) {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
  const __m128i low = _mm_and_si128(bytes, low_nibble);
  const auto digits = [](__m128i nibbles) {
    // '0' + n, and 7 more for the letters.
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
}

// Sixteen data bytes at a time; a last block that would run past the data is taken from its end
// instead, overlapping the block before it, so that nothing outside the data is read and nothing
// outside the line written. The sum is taken in registers, masking out bytes already counted.
// At least 16 data bytes.
[[gnu::always_inline]] inline char* format_long_line(char type, unsigned width,
                                                     std::uint32_t address,
                                                     const std::uint8_t* data,
                                                     std::size_t data_length, char* out) {
  // Loaded at KEEP_FROM + 16 - n: n zero bytes, then ones.
  alignas(16) static constexpr std::uint8_t KEEP_FROM[32] = {
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  char* const digits = out + 4 + 2 * std::size_t{width};
  __m128i total = _mm_setzero_si128();
  std::size_t counted_to = 0;  // data bytes whose values are in `total`
  for (std::size_t at = 0;;) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    put_hex_sixteen(bytes, digits + 2 * at);
    const __m128i fresh = _mm_and_si128(
        bytes,
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP_FROM + 16 - (counted_to - at))));
    total = _mm_add_epi64(total, _mm_sad_epu8(fresh, _mm_setzero_si128()));
    counted_to = at + 16;
    if (counted_to == data_length) {
      break;
    }
    at = std::min(at + 16, data_length - 16);
  }
  unsigned sum = static_cast<unsigned>(_mm_cvtsi128_si32(total)) +
                 static_cast<unsigned>(_mm_extract_epi16(total, 4));
  put_line_head(type, width, address, data_length, sum, out);
  return put_line_end(sum, digits + 2 * data_length);
}

}  // namespace

char* format_line_sse2(char type, unsigned width, std::uint32_t address, const std::uint8_t* data,
                       std::size_t data_length, char* out) {
  if (data_length < 16) {
    return format_line_plain(type, width, address, data, data_length, out);
  }
  // The image writer's full data lines, with the sizes known to the compiler.
  if (width == 4 && data_length == 21) {
    return format_long_line(type, 4, address, data, 21, out);
  }
  return format_long_line(type, width, address, data, data_length, out);
}

#endif

}  // namespace detail

char* format_line(char type, unsigned width, std::uint32_t address, const std::uint8_t* data,
                  std::size_t data_length, char* out) {
#if defined(TRAVLOK_HEX_SSE2)
  return detail::format_line_sse2(type, width, address, data, data_length, out);
#else
  return detail::format_line_plain(type, width, address, data, data_length, out);
#endif
}

}  // namespace travlok
