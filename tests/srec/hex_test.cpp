/*
 * Tests the hex digit helpers and the line decoding and formatting bodies declared in
 * srec/hex.hpp. line_digits builds the digits of a record line with random letter case, padded
 * with spaces. decode_with runs one decode body on those digits and packs its verdict, address and
 * data into a Decoded, which tests compare with ==. Every body this build has (the plain one, plus
 * the SSE2 one when TRAVLOK_HEX_SSE2 is defined) gets the same inputs and must give the same
 * answer. Format bodies are checked against reference_line, which writes each field with snprintf,
 * and must leave the bytes after the line untouched.
 */
#include "srec/hex.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/image.hpp"
#include "support/expected.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::failure_message;
namespace msg = testing::msg;

// Tries all 256 char values: each one found in `digits` must give its value, and every other byte
// must fail with HEX_DIGIT_EXPECTED.
TEST(HexDigits, EveryByteValue) {
  const std::string digits = "0123456789ABCDEFabcdef";
  for (int byte = 0; byte < 256; ++byte) {
    const char character = static_cast<char>(byte);
    const auto found = digits.find(character);
    if (found == std::string::npos) {
      EXPECT_EQ(failure_message([&] { hex_digit_value(character); }), msg::HEX_DIGIT_EXPECTED)
          << byte;
    } else {
      // Indexes 0 to 15 hold the digits in value order, and 16 to 21 hold 'a' to 'f'. So 'a',
      // found at 16, must give 16 - 6 = 10.
      EXPECT_EQ(hex_digit_value(character), found < 16 ? found : found - 6) << byte;
    }
  }
}

// format_hex_byte writes exactly two characters with no terminator, hence the two-char buffer and
// std::string(pair, 2). The snprintf reference pins the output to upper case, while parsing takes
// both cases (as "aF" shows).
TEST(HexDigits, PairsFormatUpperCaseAndParseBack) {
  for (int value = 0; value < 256; ++value) {
    char pair[2] = {};
    format_hex_byte(static_cast<std::uint8_t>(value), pair);
    char expected[3] = {};
    std::snprintf(expected, sizeof expected, "%02X", value);
    EXPECT_EQ(std::string(pair, 2), expected);
    EXPECT_EQ(parse_hex_byte(pair), value);
  }
  EXPECT_EQ(parse_hex_byte("aF"), 0xAF);
  EXPECT_EQ(failure_message([] { parse_hex_byte("G0"); }), msg::HEX_DIGIT_EXPECTED);
  // A space in the low position is refused too, so both characters of a pair are checked.
  EXPECT_EQ(failure_message([] { parse_hex_byte("0 "); }), msg::HEX_DIGIT_EXPECTED);
}

// The digits of a record line from its count on, as the line decoder takes them: count, address
// of `width` bytes, data, checksum; each digit in upper or lower case at random. Padded with
// spaces to LINE_DECODE_REACH characters, which the decoder may read.
struct LineDigits {
  std::string text;
  std::size_t pairs = 0;
};

// The count byte covers address, data and checksum, so it is width + data + 1; width 2 with 3 data
// bytes gives 6.
LineDigits line_digits(unsigned width, std::uint32_t address, const Bytes& data,
                       std::mt19937& random) {
  Bytes bytes;
  bytes.push_back(static_cast<std::uint8_t>(width + data.size() + 1));
  // The address goes out most significant byte first: width 3 runs the shifts 16, 8, 0.
  for (int shift = 8 * (static_cast<int>(width) - 1); shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(address >> shift));
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t byte : bytes) {
    sum += byte;
  }
  // The checksum is 0xFF minus the low byte of the sum of count, address and data. A sum of 0x1FE
  // keeps 0xFE, giving 0x01.
  bytes.push_back(static_cast<std::uint8_t>(0xFF - sum % 256));
  LineDigits line;
  // pairs counts every byte from the count to the checksum, so the digits take the first 2 * pairs
  // characters of text.
  line.pairs = bytes.size();
  for (const std::uint8_t byte : bytes) {
    char pair[3] = {};
    std::snprintf(pair, sizeof pair, random() % 2 == 0 ? "%02X" : "%02x", byte);
    line.text += pair;
  }
  // Filling up to LINE_DECODE_REACH keeps a body's fixed-length reads inside the string, and the
  // filler is spaces, never digits.
  line.text.resize(LINE_DECODE_REACH, ' ');
  return line;
}

// What one decoder body made of a line.
struct Decoded {
  bool accepted = false;
  std::uint32_t address = 0;
  Bytes data;

  bool operator==(const Decoded&) const = default;
};

using DecodeBody = bool (*)(const std::uint8_t*, std::size_t, unsigned, std::uint32_t&,
                            std::uint8_t*);

// The bodies take unsigned bytes, so the text is copied into a vector, and out has
// LINE_DECODE_ROOM bytes for the body to write into. Only an accepted line has its data taken:
// pairs - width - 2 bytes, which drops the count, the address and the checksum. Width 2 with 7
// pairs gives 3 data bytes. A refused line leaves data empty.
Decoded decode_with(DecodeBody body, const std::string& text, std::size_t pairs, unsigned width) {
  std::vector<std::uint8_t> digits(text.begin(), text.end());
  Bytes out(LINE_DECODE_ROOM);
  Decoded decoded;
  decoded.accepted = body(digits.data(), pairs, width, decoded.address, out.data());
  if (decoded.accepted) {
    decoded.data.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(pairs - width - 2));
  }
  return decoded;
}

// Every body that this build has.
std::vector<std::pair<std::string, DecodeBody>> decode_bodies() {
  std::vector<std::pair<std::string, DecodeBody>> bodies = {{"plain", detail::decode_line_plain}};
#if defined(TRAVLOK_HEX_SSE2)
  bodies.emplace_back("sse2", detail::decode_line_sse2);
#endif
  return bodies;
}

TEST(DecodeLine, EveryLengthWidthAndCaseReadsWhatWasWritten) {
  std::mt19937 random(5);
  for (unsigned width = 2; width <= 4; ++width) {
    // A line has width + length + 2 pairs (count, address, data, checksum), and the loop stops
    // when that passes LINE_MOST_PAIRS.
    for (std::size_t length = 0; width + length + 2 <= LINE_MOST_PAIRS; ++length) {
      for (int round = 0; round < 20; ++round) {
        Bytes data(length);
        for (auto& byte : data) {
          byte = static_cast<std::uint8_t>(random());
        }
        // Shifting by 8 * (4 - width) keeps the address within `width` bytes; width 2 shifts by
        // 16, leaving at most 0xFFFF.
        const std::uint32_t address = static_cast<std::uint32_t>(random()) >> (8 * (4 - width));
        const LineDigits line = line_digits(width, address, data, random);
        const Decoded expected{true, address, data};
        for (const auto& [name, body] : decode_bodies()) {
          ASSERT_EQ(decode_with(body, line.text, line.pairs, width), expected)
              << name << " width " << width << " length " << length << " " << line.text;
        }
      }
    }
  }
}

TEST(DecodeLine, WrongChecksumIsRefusedAtEveryLength) {
  std::mt19937 random(7);
  for (unsigned width = 2; width <= 4; ++width) {
    for (std::size_t length = 0; width + length + 2 <= LINE_MOST_PAIRS; ++length) {
      const LineDigits line = line_digits(width, 0x01020304, Bytes(length, 0x5A), random);
      // One more in the checksum's low digit, or one less where it is F.
      std::string text = line.text;
      // 2 * pairs - 1 is the checksum's low digit, the last character before the padding.
      char& digit = text[2 * line.pairs - 1];
      digit =
          digit == 'F' || digit == 'f' ? 'E' : static_cast<char>(digit == '9' ? 'A' : digit + 1);
      for (const auto& [name, body] : decode_bodies()) {
        EXPECT_FALSE(decode_with(body, text, line.pairs, width).accepted)
            << name << " width " << width << " length " << length;
      }
    }
  }
}

TEST(DecodeLine, NonDigitAtEveryPositionIsRefusedWhateverTheChecksum) {
  // The longest line there is. Each character in turn is replaced by each byte that is not a
  // digit; one other pair then runs through all 256 values, so that for one of them the line's
  // checksum holds whatever value a faulty digit check makes of that byte.
  std::mt19937 random(3);
  const unsigned width = 2;
  Bytes data(LINE_MOST_PAIRS - width - 2);
  for (auto& byte : data) {
    byte = static_cast<std::uint8_t>(random());
  }
  const LineDigits line = line_digits(width, 0xBEEF, data, random);
  const std::size_t characters = 2 * line.pairs;
  for (std::size_t position = 0; position < characters; ++position) {
    // The checksum pair, or the last data pair while the checksum holds the non-digit.
    const std::size_t free_pair = position / 2 == line.pairs - 1 ? line.pairs - 2 : line.pairs - 1;
    for (int bad = 0; bad < 256; ++bad) {
      // Only bytes that the table marks NOT_A_DIGIT are put in as the bad character.
      if (detail::HEX_DIGIT_VALUES[static_cast<std::size_t>(bad)] != detail::NOT_A_DIGIT) {
        continue;
      }
      std::string text = line.text;
      text[position] = static_cast<char>(bad);
      for (int value = 0; value < 256; ++value) {
        // The two digits of the free pair are overwritten in place; the rest of the line is left
        // as made.
        format_hex_byte(static_cast<std::uint8_t>(value), &text[2 * free_pair]);
        for (const auto& [name, body] : decode_bodies()) {
          std::vector<std::uint8_t> digits(text.begin(), text.end());
          std::uint32_t address = 0;
          std::uint8_t out[LINE_DECODE_ROOM];
          // The body is called directly rather than through decode_with, so any acceptance at all
          // fails the test, with the byte, the position and the pair's value in the message.
          if (body(digits.data(), line.pairs, width, address, out)) {
            FAIL() << name << " accepts byte " << bad << " at position " << position
                   << " with pair " << free_pair << " = " << value;
          }
        }
      }
    }
  }
}

TEST(DecodeLine, IgnoresWhatFollowsThePairs) {
  std::mt19937 random(9);
  const Bytes data = {1, 2, 3};
  LineDigits line = line_digits(4, 0x00040000, data, random);
  // Everything after the 2 * pairs digits is filled with G, LF, CR, space, 0 and F in turn, and
  // the decoded result must stay the same. So a body must stop at `pairs` and never look for a
  // line end.
  for (std::size_t i = 2 * line.pairs; i < line.text.size(); ++i) {
    line.text[i] = static_cast<char>("G\n\r 0F"[i % 6]);
  }
  for (const auto& [name, body] : decode_bodies()) {
    EXPECT_EQ(decode_with(body, line.text, line.pairs, 4), (Decoded{true, 0x00040000, data}))
        << name;
  }
}

using FormatBody = char* (*)(char, unsigned, std::uint32_t, const std::uint8_t*, std::size_t,
                             char*);

std::vector<std::pair<std::string, FormatBody>> format_bodies() {
  std::vector<std::pair<std::string, FormatBody>> bodies = {{"plain", detail::format_line_plain}};
#if defined(TRAVLOK_HEX_SSE2)
  bodies.emplace_back("sse2", detail::format_line_sse2);
#endif
  return bodies;
}

// The line as a reference formatter writes it, one printf at a time.
std::string reference_line(char type, unsigned width, std::uint32_t address, const Bytes& data) {
  // The sum starts with the count byte, which is also the count written after "S" and the type.
  unsigned sum = width + static_cast<unsigned>(data.size()) + 1;
  char text[8] = {};
  std::snprintf(text, sizeof text, "S%c%02X", type, sum);
  std::string line = text;
  for (int shift = 8 * (static_cast<int>(width) - 1); shift >= 0; shift -= 8) {
    const unsigned byte = (address >> shift) & 0xFF;
    std::snprintf(text, sizeof text, "%02X", byte);
    line += text;
    sum += byte;
  }
  for (const std::uint8_t byte : data) {
    std::snprintf(text, sizeof text, "%02X", byte);
    line += text;
    sum += byte;
  }
  std::snprintf(text, sizeof text, "%02X", 0xFF - sum % 256);
  // A formatted line ends with CR LF, so the bodies must write the line end too.
  return line + text + "\r\n";
}

TEST(FormatLine, EveryLengthAndWidthMatchesTheReference) {
  std::mt19937 random(15);
  // Each width takes its type through types[width - 2]: 2 is '1', 3 is '2' and 4 is '3'.
  const char types[] = {'1', '2', '3'};
  for (unsigned width = 2; width <= 4; ++width) {
    for (std::size_t length = 0; width + length + 2 <= LINE_MOST_PAIRS; ++length) {
      for (int round = 0; round < 20; ++round) {
        // Exactly the data bytes, so that a body reading beyond them shows under the sanitizers.
        Bytes data(length);
        for (auto& byte : data) {
          // Round 0 fills the data with 0x00 and round 1 with 0xFF; later rounds use random bytes.
          byte = static_cast<std::uint8_t>(round < 2 ? 0xFF * round : random());
        }
        const auto address = static_cast<std::uint32_t>(random());
        const std::string expected = reference_line(types[width - 2], width, address, data);
        for (const auto& [name, body] : format_bodies()) {
          // The '#' slack of 64 bytes after the line shows any write past it; `end` must point
          // just past the CR LF.
          std::string out(expected.size() + 64, '#');
          const char* end = body(types[width - 2], width, address, data.data(), length, out.data());
          ASSERT_EQ(end - out.data(), static_cast<std::ptrdiff_t>(expected.size())) << name;
          EXPECT_EQ(out.substr(0, expected.size()), expected) << name << " length " << length;
          // Nothing written beyond the line.
          EXPECT_EQ(out.substr(expected.size()), std::string(64, '#')) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace travlok
