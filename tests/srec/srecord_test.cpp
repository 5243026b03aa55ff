#include "srec/srecord.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::failure_message;
using testing::line_of;
using testing::TempDir;
using testing::to_bytes;
using testing::write_file;
namespace msg = testing::msg;

// The outcome of read_srecord on `text`: the record and where the source stands afterwards,
// or the failure message.
struct LineResult {
  SRecord record;
  std::uint64_t position = 0;
  std::string error;
};

LineResult read_one(std::string_view text, LineEnds mode) {
  const Bytes bytes = to_bytes(text);
  ByteSource source = ByteSource::from_memory(bytes);
  LineInput input(source, mode);
  LineResult result;
  try {
    read_srecord(result.record, input);
  } catch (const FatalError& failure) {
    result.error = failure.what();
  }
  result.position = source.position();
  return result;
}

// The message of reading the next record from `input`, or "" when it reads.
std::string read_error(SRecord& record, LineInput& input) {
  try {
    read_srecord(record, input);
  } catch (const FatalError& failure) {
    return failure.what();
  }
  return "";
}

Bytes data_of(const SRecord& record) {
  return {record.bytes.begin(), record.bytes.begin() + record.data_length};
}

// A type-'1' line at address 0 with `count` data bytes 0x11, without its line end.
std::string s1_line(std::size_t count) {
  const std::string line = line_of('1', 0, Bytes(count, 0x11));
  return line.substr(0, line.size() - 2);
}

TEST(AddressWidth, ByType) {
  const std::string types = "0123456789Sx";
  const std::vector<int> widths = {2, 2, 3, 4, 2, 2, 2, 4, 3, 2, 2, 2};
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(address_width(types[i]), widths[i]) << types[i];
  }
}

TEST(WriteSRecord, WorkedExamples) {
  EXPECT_EQ(line_of('0', 0, {}), "S0030000FC\r\n");
  EXPECT_EQ(line_of('0', 0, to_bytes("abc")), "S0060000616263D3\r\n");
  EXPECT_EQ(line_of('3', 0x00040000, {1, 2, 3}), "S30800040000010203ED\r\n");
  EXPECT_EQ(line_of('7', 0x00040000, {}), "S70500040000F6\r\n");
  // Only the type's width of the address is written.
  EXPECT_EQ(line_of('1', 0x00040000, {}), "S1030000FC\r\n");
  EXPECT_EQ(line_of('2', 0x12345678, {}), "S204345678F9\r\n");
}

TEST(WriteSRecord, AppendsAndLeavesEarlierLinesAlone) {
  Bytes out = to_bytes("x");
  write_srecord('9', 0, 0x1234, nullptr, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), "xS9031234B6\r\n");
}

TEST(WriteSRecord, EveryLineWithinTheLimitReadsBack) {
  for (const char type : std::string("0123456789")) {
    const std::size_t width = address_width(type);
    const std::size_t most = (MAX_LINE_LENGTH - 8 - 2 * width) / 2;
    for (std::size_t count = 0; count <= most; ++count) {
      Bytes data(count);
      for (std::size_t i = 0; i < count; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 37 + count);
      }
      const std::string line = line_of(type, 0xFEDCBA98, data);
      ASSERT_LE(line.size(), MAX_LINE_LENGTH);
      const LineResult result = read_one(line, LineEnds::binary);
      ASSERT_EQ(result.error, "") << line;
      EXPECT_EQ(result.record.type, type);
      EXPECT_EQ(result.record.address, 0xFEDCBA98 & (0xFFFFFFFF >> (32 - 8 * width)));
      EXPECT_EQ(data_of(result.record), data);
      EXPECT_EQ(result.position, line.size());
    }
  }
}

TEST(ReadSRecord, WorkedExamplesAndLowerCase) {
  struct Case {
    std::string text;
    char type;
    std::uint32_t address;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"S0030000FC\r\n", '0', 0, {}},
      {"S0060000616263D3\r\n", '0', 0, to_bytes("abc")},
      {"S0060000616263d3\n", '0', 0, to_bytes("abc")},
      {"S30800040000010203ED\r\n", '3', 0x40000, {1, 2, 3}},
      {"s30800040000010203ED\r\n", 0, 0, {}},
      {"S3080004000001020ae6", '3', 0x40000, {1, 2, 0x0A}},
      {"S70500040000F6\n", '7', 0x40000, {}},
      {"S804ABCDEF94\n", '8', 0xABCDEF, {}},
      {"S9031234B6\n", '9', 0x1234, {}},
  };
  for (const auto& c : cases) {
    for (const auto mode : {LineEnds::binary, LineEnds::text}) {
      const LineResult result = read_one(c.text, mode);
      if (c.type == 0) {
        EXPECT_EQ(result.error, msg::SRECORD_FORMAT_MISMATCH) << c.text;
        continue;
      }
      ASSERT_EQ(result.error, "") << c.text;
      EXPECT_EQ(result.record.type, c.type);
      EXPECT_EQ(result.record.address, c.address) << c.text;
      EXPECT_EQ(data_of(result.record), c.data) << c.text;
    }
  }
}

TEST(ReadSRecord, FailuresInParsingOrder) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", msg::UNEXPECTED_END_OF_FILE},
      {"\n", msg::SRECORD_FORMAT_MISMATCH},
      {"\r\n", msg::SRECORD_FORMAT_MISMATCH},
      {"S", msg::SRECORD_FORMAT_MISMATCH},
      {"s1030000FC\n", msg::SRECORD_FORMAT_MISMATCH},
      {"SA030000FC\n", msg::SRECORD_FORMAT_MISMATCH},
      {" S1030000FC\n", msg::SRECORD_FORMAT_MISMATCH},
      {"S1", msg::HEX_DIGIT_EXPECTED},
      {"S1\n", msg::HEX_DIGIT_EXPECTED},
      {"S1 030000FC\n", msg::HEX_DIGIT_EXPECTED},
      {"S1030000FC", ""},
      {"S1030000F\n", msg::HEX_DIGIT_EXPECTED},
      {"S1030000FD\n", msg::SRECORD_CHECKSUM_MISMATCH},
      {"S1030000fd\n", msg::SRECORD_CHECKSUM_MISMATCH},
      // Counts below the address width plus one make a huge data length: the line runs out.
      {"S1000000FF\n", msg::HEX_DIGIT_EXPECTED},
      {"S1010000FE\n", msg::HEX_DIGIT_EXPECTED},
      {"S1020000FD\n", msg::HEX_DIGIT_EXPECTED},
      // A count larger than the pairs present.
      {"S1050000AAFC\n", msg::HEX_DIGIT_EXPECTED},
      // A smaller count takes the pair after the shortened data as the checksum; the rest of the
      // line is never looked at.
      {"S1040000AA51BBCC\n", ""},
      {"S1040000AA52BBCC\n", msg::SRECORD_CHECKSUM_MISMATCH},
      // Digits are checked before the checksum, even when a wrong pair comes first.
      {"S1040000XX00\n", msg::HEX_DIGIT_EXPECTED},
      // Anything after the checksum is ignored.
      {"S1030000FC   trailing text\n", ""},
      {"S1030000FC\r\r\n", ""},
      {"S1030000FC\x1A\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_one(c.text, LineEnds::binary).error, c.error) << c.text;
    EXPECT_EQ(read_one(c.text, LineEnds::text).error, c.error) << c.text;
  }
}

TEST(ReadSRecord, NinetyNineCharacterRule) {
  // 44 data bytes: 98 characters before the LF, read whole.
  const std::string longest = s1_line(44);
  ASSERT_EQ(longest.size(), 98U);
  const LineResult whole = read_one(longest + "\n", LineEnds::binary);
  EXPECT_EQ(whole.error, "");
  EXPECT_EQ(whole.record.data_length, 44);
  EXPECT_EQ(whole.position, 99U);

  // 45 data bytes: the line is cut at 99 characters, inside the checksum.
  EXPECT_EQ(read_one(s1_line(45) + "\n", LineEnds::binary).error, msg::HEX_DIGIT_EXPECTED);

  // In binary mode the CR is a character of its own: 98 + CR fills the 99, and the LF is left
  // over as a line of its own. In text mode CR LF is one character and the line is whole.
  const LineResult binary = read_one(longest + "\r\n", LineEnds::binary);
  EXPECT_EQ(binary.error, "");
  EXPECT_EQ(binary.position, 99U);
  const LineResult text = read_one(longest + "\r\n", LineEnds::text);
  EXPECT_EQ(text.error, "");
  EXPECT_EQ(text.position, 100U);
}

TEST(ReadSRecord, RestOfALongLineIsTheNextLine) {
  const std::string first = "S1030000FC";
  const std::string padding(MAX_LINE_LENGTH - first.size(), ' ');
  const struct {
    std::string rest;
    std::string error;
  } cases[] = {{"S9030000FC\n", ""}, {"xxS9030000FC\n", msg::SRECORD_FORMAT_MISMATCH}};
  for (const auto& c : cases) {
    for (const auto mode : {LineEnds::binary, LineEnds::text}) {
      const Bytes bytes = to_bytes(first + padding + c.rest);
      ByteSource source = ByteSource::from_memory(bytes);
      LineInput input(source, mode);
      SRecord record;
      read_srecord(record, input);
      EXPECT_EQ(record.type, '1');
      EXPECT_EQ(source.position(), MAX_LINE_LENGTH);
      EXPECT_EQ(read_error(record, input), c.error);
    }
  }
}

TEST(ReadSRecord, PositionIsTheStartOfTheNextLineInBinaryMode) {
  const std::string file = "S0030000FC\r\nS1030000FC\nS9030000FC";
  const Bytes bytes = to_bytes(file);
  ByteSource source = ByteSource::from_memory(bytes);
  LineInput input(source, LineEnds::binary);
  SRecord record;
  const std::vector<std::uint64_t> positions = {12, 23, 33};
  for (const auto expected : positions) {
    read_srecord(record, input);
    EXPECT_EQ(source.position(), expected);
  }
  EXPECT_EQ(record.type, '9');
  EXPECT_EQ(failure_message([&] { read_srecord(record, input); }), msg::UNEXPECTED_END_OF_FILE);
}

TEST(LineInput, TextModeTranslation) {
  const struct {
    std::string bytes;
    std::vector<std::string> lines;  // as read_line delivers them, until it returns nothing
  } cases[] = {
      {"ab\r\ncd\n", {"ab\n", "cd\n"}},
      {"ab\rcd\r\r\nef", {"ab\rcd\r\n", "ef"}},
      {"ab\r", {"ab\r"}},
      {"\r\r\n\n", {"\r\n", "\n"}},
      {"ab\x1A\ncd\n", {"ab"}},
      {"ab\n\x1A", {"ab\n"}},
      {"\x1A"
       "ab\n",
       {}},
      {"ab\r\x1A\n", {"ab\r"}},
  };
  for (const auto& c : cases) {
    const Bytes bytes = to_bytes(c.bytes);
    ByteSource source = ByteSource::from_memory(bytes);
    LineInput input(source, LineEnds::text);
    std::vector<std::string> lines;
    char line[MAX_LINE_LENGTH];
    while (const std::size_t length = input.read_line(line)) {
      lines.emplace_back(line, length);
    }
    EXPECT_EQ(lines, c.lines) << c.bytes;
  }
}

TEST(LineInput, TextModeCountsCharactersAfterTranslation) {
  // 60 CR LF pairs are 60 characters; a CR LF split by the 99-character limit stays a pair.
  std::string bytes;
  for (int i = 0; i < 60; ++i) {
    bytes += "\r\n";
  }
  const Bytes data = to_bytes(bytes);
  ByteSource source = ByteSource::from_memory(data);
  LineInput input(source, LineEnds::text);
  char line[MAX_LINE_LENGTH];
  int lines = 0;
  while (const std::size_t length = input.read_line(line)) {
    EXPECT_EQ(std::string(line, length), "\n");
    ++lines;
  }
  EXPECT_EQ(lines, 60);

  // 98 ordinary characters, then CR LF: the 99th character is the LF.
  const Bytes long_line = to_bytes(std::string(98, 'x') + "\r\nyz");
  ByteSource long_source = ByteSource::from_memory(long_line);
  LineInput long_input(long_source, LineEnds::text);
  ASSERT_EQ(long_input.read_line(line), 99U);
  EXPECT_EQ(line[98], '\n');
  EXPECT_EQ(long_input.read_line(line), 2U);
}

TEST(ReadSRecord, ZeroByteEndsTextInputLikeEndOfFile) {
  EXPECT_EQ(read_one("\x1AS1030000FC\n", LineEnds::text).error, msg::UNEXPECTED_END_OF_FILE);
  // Within a line it cuts the line short.
  EXPECT_EQ(read_one("S103\x1A"
                     "0000FC\n",
                     LineEnds::text)
                .error,
            msg::HEX_DIGIT_EXPECTED);
  // In binary mode it is an ordinary byte.
  EXPECT_EQ(read_one("\x1AS1030000FC\n", LineEnds::binary).error, msg::SRECORD_FORMAT_MISMATCH);
}

TEST(ReadSRecord, FileSourceAndReadError) {
  TempDir dir;
  write_file(dir.file("line"), "S0060000616263d3\r\nS9030000FC");
  for (const auto mode : {LineEnds::binary, LineEnds::text}) {
    ByteSource source = ByteSource::open_file(dir.file("line"));
    LineInput input(source, mode);
    SRecord record;
    read_srecord(record, input);
    EXPECT_EQ(data_of(record), to_bytes("abc"));
    read_srecord(record, input);
    EXPECT_EQ(record.type, '9');
    EXPECT_EQ(failure_message([&] { read_srecord(record, input); }), msg::UNEXPECTED_END_OF_FILE);
  }
  // Reading a folder opens but fails on the first read.
  for (const auto mode : {LineEnds::binary, LineEnds::text}) {
    ByteSource source = ByteSource::open_file(dir.path().string());
    LineInput input(source, mode);
    SRecord record;
    EXPECT_EQ(failure_message([&] { read_srecord(record, input); }),
              "Could not read from source file");
  }
}

}  // namespace
}  // namespace travlok
