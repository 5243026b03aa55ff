/*
 * Checks that injecting a new name rewrites only the name-bearing header of an S-record or binary
 * image file and copies everything behind it byte for byte. Each test writes a fixture, calls
 * inject_name_srecord or inject_name_binary through helpers that capture standard output, and
 * compares the resulting bytes, the printed line, the permission bits and the directory entry
 * count, where a count of one means no temporary file was left. Refused inputs must leave the file
 * untouched with a fixed failure message. Write failures are forced in a child process that runs
 * under a file size limit.
 */
#include "imageops/inject_name.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "binimage/binary_image.hpp"
#include "binimage/checked_block.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::captured_stdout;
using testing::entries_in;
using testing::failure_message;
using testing::from_hex;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;
using testing::write_file;
using namespace std::string_literals;

// Takes the first operand by value, so the caller's copy is not modified and the appended result
// can be returned directly.
Bytes concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// "abcdefghijklmnopqrstuvwxyzabc..." cut to `length` characters.
std::string alphabet_name(std::size_t length) {
  // Cycles through the 26 lower-case letters, so a length of 28 ends in "ab"; the tests rely on
  // this to see exactly which prefix a length cut keeps.
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    name.push_back(static_cast<char>('a' + i % 26));
  }
  return name;
}

// Everything behind the header line of the S-record fixtures: one data line and the end line.
const std::string SRECORD_REST = "S30800040000010203ED\r\nS70500040000F6\r\n";
// In S-record terms the count 06 covers two address bytes, three name bytes and the checksum; D3
// is the ones' complement of the low byte of 06+00+00+61+62+63 = 0x12C.
const std::string SRECORD_ABC_HEADER = "S0060000616263D3\r\n";

// The plain image "abc" with its data "abc": header with checksum, then one checked block.
const Bytes BINARY_ABC_HEADER = from_hex("42 30 03 616263 00010000 00000003 00010000 C53F");
// One checked block: the three data bytes followed by their two-byte checksum.
const Bytes BINARY_ABC_BLOCKS = from_hex("616263 A123");

// Injects `name` into the file at `path` and returns what it printed.
std::string inject(void (*inject_name)(const std::string&, std::string_view),
                   const std::string& path, std::string_view name) {
  // Returns only the captured text; any exception from inject_name passes through to the caller.
  return captured_stdout([&] { inject_name(path, name); });
}

// ---------------------------------------------------------------------------------------------
// S-record files

TEST(InjectNameSrecord, SameNameReproducesFileAndKeepsItsPermissions) {
  TempDir dir;
  const std::string path = dir.file("image.hex");
  const Bytes original = to_bytes(SRECORD_ABC_HEADER + SRECORD_REST);
  write_file(path, original);
  // Permission bits are set and checked only when NO_PERMISSION_BITS is null; otherwise both the
  // chmod and the mode comparison are skipped.
  const bool permission_bits = testing::NO_PERMISSION_BITS == nullptr;
  if (permission_bits) {
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  }

  EXPECT_EQ(inject(inject_name_srecord, path, "abc"),
            "Inject new name abc into S-record file " + path + "\n");
  EXPECT_EQ(read_file(path), original);
  if (permission_bits) {
    EXPECT_EQ(mode_of(path), 0640U);
  }
  // A count of one means the temporary file used for rewriting was renamed over the original or
  // removed.
  EXPECT_EQ(entries_in(dir), 1U);
}

// The old header in each case has a different length from the new one, so the rest has to move. An
// empty name gives count 03 (address and checksum only) with checksum FC = ~0x03, and names of 13,
// 255 or 300 letters are all cut to the same first twelve, "abcdefghijkl".
TEST(InjectNameSrecord, HeaderCarriesAtMostTwelveNameBytes) {
  const std::string twelve =
      "S00F0000616263646566676869"
      "6A6B6C22\r\n";
  const struct {
    std::size_t name_length;
    std::string header;
  } cases[] = {
      {0, "S0030000FC\r\n"}, {3, SRECORD_ABC_HEADER}, {12, twelve},
      {13, twelve},          {255, twelve},           {300, twelve},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_length);
    TempDir dir;
    const std::string path = dir.file("image.hex");
    write_file(path, "S00B00006F6C64206E616D65F4\r\n" + SRECORD_REST);
    inject(inject_name_srecord, path, alphabet_name(c.name_length));
    EXPECT_EQ(read_file(path), to_bytes(c.header + SRECORD_REST));
  }
}

// Each case changes only the header: lower-case hex digits are accepted when reading, a nonzero
// address becomes 0000, and the new header is always written with upper-case digits and CRLF,
// while the line ends of the rest are kept as they were.
TEST(InjectNameSrecord, OnlyTheHeaderLineIsRewritten) {
  const struct {
    const char* what;
    std::string file;
    std::string expected;
  } cases[] = {
      {"lower-case digits and LF line ends, which stay LF behind the header",
       "S0060000616263d3\nS30800040000010203ED\nS70500040000F6\n",
       SRECORD_ABC_HEADER + "S30800040000010203ED\nS70500040000F6\n"},
      {"an address other than 0", "S00612346162638D\r\n" + SRECORD_REST,
       SRECORD_ABC_HEADER + SRECORD_REST},
      {"trailing text up to the line end belongs to the header line",
       "S0030000FC trailing text\r\n" + SRECORD_REST, SRECORD_ABC_HEADER + SRECORD_REST},
      {"the characters after the 99th stand on their own behind the new header",
       "S0030000FC" + std::string(89, ' ') + "TAIL\r\n" + SRECORD_REST,
       SRECORD_ABC_HEADER + "TAIL\r\n" + SRECORD_REST},
      {"a file that is only its header line, without line end", "S0030000FC", SRECORD_ABC_HEADER},
      {"the rest is copied even where it is no S-record",
       "S0030000FC\r\n\x1A\x00\xFFgarbage\r\n\0\r"s,
       "S0060000616263D3\r\n\x1A\x00\xFFgarbage\r\n\0\r"s},
  };
  // In the fourth case the ten header characters plus 89 spaces make exactly 99 characters, so the
  // header line is taken as at most 99 characters and "TAIL" survives as the start of the copied
  // rest.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("image.hex");
    write_file(path, c.file);
    inject(inject_name_srecord, path, "abc");
    EXPECT_EQ(read_file(path), to_bytes(c.expected));
  }
}

// The progress line is printed before the header is parsed, so every refusal still shows it; the
// file bytes and the single directory entry prove nothing was written.
TEST(InjectNameSrecord, RefusedFileIsLeftUnchanged) {
  const struct {
    const char* what;
    std::string file;
    std::string message;
  } cases[] = {
      {"data record first", "S30800040000010203ED\r\n" + SRECORD_REST,
       "Header record (S0) expected"},
      {"lower-case s", "s0030000FC\r\n" + SRECORD_REST, "S-record format mismatch"},
      {"header checksum wrong", "S0030000FD\r\n" + SRECORD_REST, "S-record checksum mismatch"},
      {"header line cut short", "S00600006162\r\n" + SRECORD_REST, "Hexadecimal digit expected"},
      {"empty file", "", "Unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("image.hex");
    write_file(path, c.file);
    std::string message;
    const std::string output = captured_stdout(
        [&] { message = failure_message([&] { inject_name_srecord(path, "new"); }); });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(output, "Inject new name new into S-record file " + path + "\n");
    EXPECT_EQ(read_file(path), to_bytes(c.file));
    EXPECT_EQ(entries_in(dir), 1U);
  }
}

// ---------------------------------------------------------------------------------------------
// Binary image files

TEST(InjectNameBinary, SameNameReproducesFileAndKeepsItsPermissions) {
  TempDir dir;
  const std::string path = dir.file("image.bin");
  const Bytes original = concat(BINARY_ABC_HEADER, BINARY_ABC_BLOCKS);
  write_file(path, original);
  const bool permission_bits = testing::NO_PERMISSION_BITS == nullptr;
  if (permission_bits) {
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }

  EXPECT_EQ(inject(inject_name_binary, path, "abc"),
            "Inject new name abc into binary file " + path + "\n");
  EXPECT_EQ(read_file(path), original);
  if (permission_bits) {
    EXPECT_EQ(mode_of(path), 0600U);
  }
  EXPECT_EQ(entries_in(dir), 1U);
}

// The header of a plain "abc" image is 3 + 3 + 12 + 2 = 20 bytes, so index 18 is the high byte of
// its checksum. Flipping a bit there is not refused: injection recomputes the checksum and
// restores the original file.
TEST(InjectNameBinary, WrongOldHeaderChecksumIsReplacedByCorrectOne) {
  TempDir dir;
  const std::string path = dir.file("image.bin");
  Bytes damaged = concat(BINARY_ABC_HEADER, BINARY_ABC_BLOCKS);
  damaged[18] ^= 0x01;
  write_file(path, damaged);
  inject(inject_name_binary, path, "abc");
  EXPECT_EQ(read_file(path), concat(BINARY_ABC_HEADER, BINARY_ABC_BLOCKS));
}

// The header that a binary file with `name` and the given stored fields must carry.
Bytes expected_header(char type, const std::string& name, const Bytes& fields) {
  // Layout is 'B', the type character, a one-byte name length, the name, the stored fields, then a
  // two-byte checksum; for "abc" with 12 field bytes that is 20 bytes.
  Bytes header(3 + name.size() + fields.size() + 2);
  header[0] = 'B';
  header[1] = static_cast<std::uint8_t>(type);
  header[2] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), header.begin() + 3);
  std::copy(fields.begin(), fields.end(), header.begin() + 3 + static_cast<long>(name.size()));
  // The checksum covers everything before its own two bytes and is stored high byte first.
  const auto covered = static_cast<std::uint32_t>(header.size() - 2);
  const std::uint16_t checksum = block_checksum(header.data(), covered);
  header[covered] = static_cast<std::uint8_t>(checksum >> 8);
  header[covered + 1] = static_cast<std::uint8_t>(checksum);
  return header;
}

// The name length is held in one byte, so 256 and 300 are cut to 255, while 12 and 13 show that
// the S-record twelve-byte limit does not apply here.
TEST(InjectNameBinary, NamesUpTo255BytesAreStoredWholeLongerOnesCut) {
  const Bytes fields = from_hex("00010000 00000003 00010000");
  for (const std::size_t length : {0, 1, 12, 13, 128, 255, 256, 300}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string path = dir.file("image.bin");
    write_file(path, concat(BINARY_ABC_HEADER, BINARY_ABC_BLOCKS));
    inject(inject_name_binary, path, alphabet_name(length));

    const std::string stored = alphabet_name(std::min<std::size_t>(length, 255));
    EXPECT_EQ(read_file(path), concat(expected_header('0', stored, fields), BINARY_ABC_BLOCKS));
  }
}

// The name shrinks from 255 bytes to 1, so the rest has to move 254 bytes forward and the file has
// to get shorter.
TEST(InjectNameBinary, LongOldNameGivesWayToShortNewOne) {
  TempDir dir;
  const std::string path = dir.file("image.bin");
  const Bytes fields = from_hex("00010000 00000003 00010000");
  write_file(path, concat(expected_header('0', alphabet_name(255), fields), BINARY_ABC_BLOCKS));
  inject(inject_name_binary, path, "x");
  EXPECT_EQ(read_file(path), concat(expected_header('0', "x", fields), BINARY_ABC_BLOCKS));
}

// A compressed ('1') file whose header fields must be carried over unchanged while only the name
// is replaced, proven by decoding the whole image again afterwards.
TEST(InjectNameBinary, CompressedFileKeepsEveryDataByte) {
  TempDir dir;
  const std::string path = dir.file("image.bin");
  ImageRecord image;
  set_name(image, std::string_view("old name"));
  image.load_address = 0x00020000;
  image.entry_address = 0x00020400;
  for (std::size_t i = 0; i < 5000; ++i) {
    image.data.push_back(static_cast<std::uint8_t>(i % 97 < 60 ? i % 7 : i * 31 % 251));
  }
  const Bytes plain = image.data;
  captured_stdout([&] { write_binary_image(path, image, true); });
  // Bytes behind the last block belong to the rest as well.
  const Bytes written = concat(read_file(path), to_bytes("tail"));
  write_file(path, written);
  // For the compressed type the header holds 16 field bytes instead of 12: 3 + 8 for "old name" +
  // 16 + 2 = 29 bytes.
  const std::size_t old_header_size = 3 + 8 + 16 + 2;
  ASSERT_EQ(written[1], '1');

  const std::string new_name = "a rather longer new name";
  inject(inject_name_binary, path, new_name);

  // The old field bytes sit between the name (ending at 11) and the checksum (starting at 27);
  // everything from byte 29 on, including "tail", must follow the new header verbatim.
  const Bytes fields(written.begin() + 3 + 8, written.begin() + old_header_size - 2);
  const Bytes rest(written.begin() + old_header_size, written.end());
  EXPECT_EQ(read_file(path), concat(expected_header('1', new_name, fields), rest));

  ImageRecord read_back;
  captured_stdout([&] { read_binary_image(path, read_back); });
  EXPECT_EQ(std::string(name_bytes(read_back).begin(), name_bytes(read_back).end()), new_name);
  EXPECT_EQ(read_back.load_address, 0x00020000U);
  EXPECT_EQ(read_back.entry_address, 0x00020400U);
  EXPECT_EQ(read_back.data, plain);
}

// '/' and '2' are the characters directly around the supported '0' and '1'. A wrong magic byte
// gives the same message as a wrong type, while truncation gives a read error. The last case is 17
// bytes, enough for a '0' header but four bytes short of the 16 field bytes a '1' header needs.
TEST(InjectNameBinary, RefusedFileIsLeftUnchanged) {
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"type '2'", from_hex("42 32 03 616263 00010000 00000003 00010000 C53F"),
       "Unsupported Binary type"},
      {"type '/'", from_hex("42 2F 03 616263 00010000 00000003 00010000 C53F"),
       "Unsupported Binary type"},
      {"magic not 'B'", from_hex("53 30 03 616263 00010000 00000003 00010000 C53F"),
       "Unsupported Binary type"},
      {"two bytes only", from_hex("42 30"), "Could not read from source file"},
      {"header cut inside its checksum", from_hex("42 30 03 616263 00010000 00000003 00010000 C5"),
       "Could not read from source file"},
      {"compressed header cut before its uncompressed size",
       from_hex("42 31 00 00010000 00000003 00010000 C53F"), "Could not read from source file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("image.bin");
    write_file(path, c.file);
    std::string message;
    const std::string output = captured_stdout(
        [&] { message = failure_message([&] { inject_name_binary(path, "new"); }); });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(output, "Inject new name new into binary file " + path + "\n");
    EXPECT_EQ(read_file(path), c.file);
    EXPECT_EQ(entries_in(dir), 1U);
  }
}

// ---------------------------------------------------------------------------------------------
// Both kinds

TEST(InjectName, MissingFileFailsBeforeAnyOutput) {
  TempDir dir;
  // The open fails before the progress line is printed, so no output appears and nothing is
  // created in the empty folder.
  for (auto* inject_name : {inject_name_srecord, inject_name_binary}) {
    std::string message;
    const std::string output = captured_stdout(
        [&] { message = failure_message([&] { inject_name(dir.file("missing"), "new"); }); });
    EXPECT_EQ(message, "Could not open source file");
    EXPECT_EQ(output, "");
    EXPECT_EQ(entries_in(dir), 0U);
  }
}

TEST(InjectName, FailedWriteLeavesFileIntact) {
  // Skipped wherever NO_FILE_SIZE_LIMITS is set, because the failures depend on a per-process file
  // size limit.
  if (testing::NO_FILE_SIZE_LIMITS != nullptr) {
    GTEST_SKIP() << testing::NO_FILE_SIZE_LIMITS;
  }
  // A rest far larger than the header, so that a limit can fall behind the header.
  std::string srecord_rest;
  for (int i = 0; i < 200; ++i) {
    srecord_rest += "S30800040000010203ED\r\n";
  }
  const Bytes srecord_file = to_bytes(SRECORD_ABC_HEADER + srecord_rest);
  const Bytes binary_file = concat(BINARY_ABC_HEADER, Bytes(4000, 0x5A));

  // A limit of 8 bytes is hit while the new header is written; a limit of 1000 lets the header
  // through but not the rest, 200 × 22 = 4400 S-record bytes or 4000 binary bytes. Each point
  // gives its own message, and in both the original file must survive unchanged.
  const struct {
    const char* what;
    void (*inject_name)(const std::string&, std::string_view);
    const char* kind;
    Bytes file;
    std::uint64_t limit;
    std::string message;
  } cases[] = {
      {"S-record header", inject_name_srecord, "S-record", srecord_file, 8,
       "Could not write to destination file"},
      {"S-record rest", inject_name_srecord, "S-record", srecord_file, 1000,
       "File could not be saved completely"},
      {"binary header", inject_name_binary, "binary", binary_file, 8,
       "Could not write to destination file"},
      {"binary rest", inject_name_binary, "binary", binary_file, 1000,
       "File could not be saved completely"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("image");
    write_file(path, c.file);
    const auto result = testing::run_in_child([&] { c.inject_name(path, "renamed"); },
                                              {.file_size_limit = c.limit});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.failure, c.message);
    // The child's standard output is a file held to the same limit, so it may be cut short.
    const std::string output = std::string("Inject new name renamed into ") + c.kind + " file " +
                               path + "\nError: " + c.message + "\n";
    // With a limit of 8, only the first 8 characters of the expected text can have reached the
    // file.
    EXPECT_EQ(result.standard_output, output.substr(0, c.limit));
    EXPECT_EQ(read_file(path), c.file);
    EXPECT_EQ(entries_in(dir), 1U);
  }
}

}  // namespace
}  // namespace travlok
