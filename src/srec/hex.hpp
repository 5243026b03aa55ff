// Hexadecimal digits of S-record lines: single digits and bytes, and whole lines decoded and
// formatted at once for the image reader and writer.
//
// decode_line and format_line each have one plain body and, where SSE2 is available and not
// switched off (TRAVLOK_NO_SIMD), one SSE2 body; both give the same results for every input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace travlok {

#if !defined(TRAVLOK_NO_SIMD) && defined(__SSE2__)
#define TRAVLOK_HEX_SSE2 1
#endif

// Value of one hexadecimal digit, either case; ends with "Hexadecimal digit expected" otherwise.
std::uint8_t hex_digit_value(char digit);
// The byte written as the two digits at `digits`.
std::uint8_t parse_hex_byte(const char* digits);
// Stores the byte as two upper-case digits at `digits` (no terminator).
void format_hex_byte(std::uint8_t value, char* digits);

// Characters that decode_line may read from `digits` on, whatever the line's length.
inline constexpr std::size_t LINE_DECODE_REACH = 96;
// Bytes that decode_line may write at `data`, whatever the line's length.
inline constexpr std::size_t LINE_DECODE_ROOM = 48;
// The most digit pairs in a line of at most 99 characters ('S', type, pairs, LF).
inline constexpr std::size_t LINE_MOST_PAIRS = 48;

// Decodes the `pairs` digit pairs of a record line from its count on: the count, `width` (2 to
// 4) address bytes, the data bytes, the checksum; `pairs` is at least `width` + 2 and at most
// LINE_MOST_PAIRS. True when every one of those characters is a hexadecimal digit (either case)
// and the bytes add up to 0xFF modulo 256; then `address` holds the address and `data` the
// `pairs` - `width` - 2 data bytes. LINE_DECODE_REACH characters from `digits` must be readable
// (those behind the pairs are ignored) and LINE_DECODE_ROOM bytes at `data` writable.
bool decode_line(const std::uint8_t* digits, std::size_t pairs, unsigned width,
                 std::uint32_t& address, std::uint8_t* data);

// Formats one record line at `out`: 'S', `type`, the count, the `width` (2 to 4) low-order bytes
// of `address` most significant first, the `data_length` data bytes, the checksum and CR LF, with
// upper-case digits. Returns the end of the line. Reads exactly `data_length` bytes of `data`.
char* format_line(char type, unsigned width, std::uint32_t address, const std::uint8_t* data,
                  std::size_t data_length, char* out);

namespace detail {

inline constexpr std::uint8_t NOT_A_DIGIT = 0xFF;

constexpr std::array<std::uint8_t, 256> make_hex_digit_values() {
  std::array<std::uint8_t, 256> values{};
  for (auto& value : values) {
    value = NOT_A_DIGIT;
  }
  for (int digit = 0; digit < 10; ++digit) {
    values['0' + digit] = static_cast<std::uint8_t>(digit);
  }
  for (int digit = 0; digit < 6; ++digit) {
    values['A' + digit] = static_cast<std::uint8_t>(10 + digit);
    values['a' + digit] = static_cast<std::uint8_t>(10 + digit);
  }
  return values;
}

constexpr std::array<std::array<char, 2>, 256> make_hex_pairs() {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (int value = 0; value < 256; ++value) {
    pairs[value] = {digits[value >> 4], digits[value & 0xF]};
  }
  return pairs;
}

// Value of each byte as a hexadecimal digit (either case), or NOT_A_DIGIT for any other byte.
inline constexpr std::array<std::uint8_t, 256> HEX_DIGIT_VALUES = make_hex_digit_values();
// Each byte value as its two upper-case digits, in writing order.
inline constexpr std::array<std::array<char, 2>, 256> HEX_PAIRS = make_hex_pairs();

// The bodies behind decode_line and format_line, callable one by one so that they can be held
// against each other.
bool decode_line_plain(const std::uint8_t* digits, std::size_t pairs, unsigned width,
                       std::uint32_t& address, std::uint8_t* data);
char* format_line_plain(char type, unsigned width, std::uint32_t address, const std::uint8_t* data,
                        std::size_t data_length, char* out);
#if defined(TRAVLOK_HEX_SSE2)
bool decode_line_sse2(const std::uint8_t* digits, std::size_t pairs, unsigned width,
                      std::uint32_t& address, std::uint8_t* data);
char* format_line_sse2(char type, unsigned width, std::uint32_t address, const std::uint8_t* data,
                       std::size_t data_length, char* out);
#endif

}  // namespace detail

}  // namespace travlok
