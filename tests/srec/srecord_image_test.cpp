/*
 * Tests reading and writing S-record image files: read_srecord_image on files,
 * read_srecord_records on memory, and write_srecord_image with and without compression. Loaded
 * holds either what a read produced or the message it failed with, so whole outcomes can be
 * compared with ==. read_line_by_line applies the file rules one read_srecord at a time. The
 * randomly generated and mutated files must load exactly as it loads them, field by field, and
 * with the same error. Other tests pin down exact output bytes, which failure a bad file reports,
 * how the data buffer is reserved and what a write that fails part-way leaves behind.
 */
#include "srec/srecord_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lzrw/payload.hpp"
#include "srec/data_lines.hpp"
#include "support/expected.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::captured_stdout;
using testing::entries_in;
using testing::line_of;
using testing::make_image;
using testing::Outcome;
using testing::outcome_of;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;
using testing::write_file;
namespace msg = testing::msg;
namespace fs = std::filesystem;

// Bytes count up from `first` and wrap at 256.
Bytes sequence(std::size_t size, std::uint8_t first = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

// An image as loaded, or the message that loading ended with.
struct Loaded {
  std::string error;
  Bytes name;
  std::uint32_t load_address = 0;
  std::uint32_t entry_address = 0;
  Bytes data;
  std::uint32_t result = 0;

  bool operator==(const Loaded&) const = default;
};

Loaded failed_with(std::string message) {
  Loaded loaded;
  loaded.error = std::move(message);
  return loaded;
}

Loaded loaded_from(const ImageRecord& image, std::uint32_t result) {
  Loaded loaded;
  // Only the first name_length bytes of the name array hold the name.
  loaded.name.assign(image.name.begin(), image.name.begin() + image.name_length);
  loaded.load_address = image.load_address;
  loaded.entry_address = image.entry_address;
  loaded.data = image.data;
  loaded.result = result;
  return loaded;
}

Loaded read_file_image(const std::string& path) {
  ImageRecord image;
  std::uint32_t result = 0;
  // outcome_of runs the read and captures its output and error message. A non-empty error turns
  // the result into a failed Loaded.
  const Outcome outcome = outcome_of([&] { result = read_srecord_image(path, image); });
  if (!outcome.error.empty()) {
    return failed_with(outcome.error);
  }
  return loaded_from(image, result);
}

Loaded read_memory_image(const Bytes& file, LineEnds mode) {
  ByteSource source = ByteSource::from_memory(file);
  LineInput input(source, mode);
  ImageRecord image;
  try {
    // Half the file size is passed as the data capacity; DataBufferIsReservedOnceFromTheFileLength
    // checks the same rule in the file reader.
    const std::uint32_t result = read_srecord_records(input, file.size() / 2, image);
    return loaded_from(image, result);
  } catch (const FatalError& failure) {
    return failed_with(failure.what());
  }
}

// The file rules applied one read_srecord at a time: what the reader must match.
Loaded read_line_by_line(const Bytes& file, LineEnds mode) {
  ByteSource source = ByteSource::from_memory(file);
  LineInput input(source, mode);
  ImageRecord image;
  try {
    SRecord record;
    read_srecord(record, input);
    // The first record must be a header, and its data becomes the name.
    if (record.type != '0') {
      fatal_error(msg::HEADER_RECORD_EXPECTED);
    }
    set_name(image, std::span(record.bytes.data(), record.data_length));
    image.load_address = NO_LOAD_ADDRESS;
    std::uint32_t size = 0;
    for (;;) {
      read_srecord(record, input);
      if (record.type == '7' || record.type == '8' || record.type == '9') {
        break;
      }
      if (record.type != '1' && record.type != '2' && record.type != '3') {
        fatal_error(msg::UNEXPECTED_SRECORD_TYPE);
      }
      // Whether the load address is set is read from its value, not from the record's place. So a
      // first record at 0xFFFFFFFF, or one that is empty, still leaves the next record to set the
      // load address again.
      if (image.load_address == NO_LOAD_ADDRESS) {
        image.load_address = record.address;
      } else if (record.address != image.load_address + size) {
        fatal_error(msg::CONTINUOUS_ADDRESSES_EXPECTED);
      }
      image.data.insert(image.data.end(), record.bytes.begin(),
                        record.bytes.begin() + record.data_length);
      size += record.data_length;
    }
    // Empty data records add nothing, so a file with only those has no data either.
    if (size == 0) {
      fatal_error(msg::NO_DATA);
    }
    // The end record's address becomes the entry address.
    image.entry_address = record.address;
    std::uint32_t result = 0;
    // Data starting with 'P' 'Z' is a payload and is expanded; result is what expand_payload
    // returns, and stays 0 otherwise.
    if (image.data.size() >= 2 && image.data[0] == 'P' && image.data[1] == 'Z') {
      result = expand_payload(image);
    }
    return loaded_from(image, result);
  } catch (const FatalError& failure) {
    return failed_with(failure.what());
  }
}

// The count 06 covers two address bytes, the three name bytes and the checksum.
const std::string HEADER = "S0060000616263D3\r\n";  // name "abc"
const std::string END = "S9030000FC\r\n";

// ---------------------------------------------------------------------------------------------
// Reading

TEST(ReadSRecordImage, FailuresAndTheirOrder) {
  // Each case's error is the first check that fails. In "line checked before its address", the
  // record has both a wrong checksum and an address that does not follow on, and the checksum is
  // reported. In "end record lost in a long line", the 12 digits, 87 spaces and the x come to 100
  // characters. The reader cuts the line there, and the rest starts with x, which does not match
  // the format.
  const std::string data = line_of('1', 0x1000, {1, 2, 3});
  const struct {
    std::string name;
    std::string file;
    std::string error;
  } cases[] = {
      {"empty file", "", msg::UNEXPECTED_END_OF_FILE},
      {"header only", HEADER, msg::UNEXPECTED_END_OF_FILE},
      {"no end record", HEADER + data, msg::UNEXPECTED_END_OF_FILE},
      {"data record first", data + END, msg::HEADER_RECORD_EXPECTED},
      {"malformed first line", "X" + HEADER + data + END, msg::SRECORD_FORMAT_MISMATCH},
      {"second header", HEADER + data + HEADER + END, msg::UNEXPECTED_SRECORD_TYPE},
      {"count record", HEADER + data + line_of('5', 1, {}) + END, msg::UNEXPECTED_SRECORD_TYPE},
      {"type 4", HEADER + data + line_of('4', 0x1003, {}) + END, msg::UNEXPECTED_SRECORD_TYPE},
      {"type 6", HEADER + data + line_of('6', 0x1003, {}) + END, msg::UNEXPECTED_SRECORD_TYPE},
      {"gap", HEADER + data + line_of('1', 0x1004, {4}) + END, msg::CONTINUOUS_ADDRESSES_EXPECTED},
      {"overlap", HEADER + data + line_of('1', 0x1002, {4}) + END,
       msg::CONTINUOUS_ADDRESSES_EXPECTED},
      {"empty record out of place", HEADER + data + line_of('3', 0, {}) + END,
       msg::CONTINUOUS_ADDRESSES_EXPECTED},
      {"header and end only", HEADER + END, msg::NO_DATA},
      {"records without data", HEADER + line_of('1', 0x1000, {}) + line_of('2', 0x1000, {}) + END,
       msg::NO_DATA},
      {"line checked before its address", HEADER + data + "S1050002AABBCC\r\n" + END,
       msg::SRECORD_CHECKSUM_MISMATCH},
      {"0x1A before the end record", HEADER + data + "\x1A" + END, msg::UNEXPECTED_END_OF_FILE},
      {"0x1A before any data", HEADER + "\x1A" + data + END, msg::UNEXPECTED_END_OF_FILE},
      {"end record lost in a long line", HEADER + "S104100001EA" + std::string(87, ' ') + "x" + END,
       msg::SRECORD_FORMAT_MISMATCH},
  };
  TempDir dir;
  const std::string path = dir.file("image.s19");
  for (const auto& c : cases) {
    write_file(path, c.file);
    ImageRecord image;
    const Outcome outcome = outcome_of([&] { read_srecord_image(path, image); });
    // A file that opens but fails to read still prints its progress line first.
    EXPECT_EQ(outcome.output, "Reading S-record file " + path + "\n") << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
  }
}

TEST(ReadSRecordImage, MissingFilePrintsNothing) {
  TempDir dir;
  ImageRecord image;
  const Outcome outcome = outcome_of([&] { read_srecord_image(dir.file("missing"), image); });
  // A file that cannot be opened fails before anything is printed.
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.error, "Could not open source file");
}

TEST(ReadSRecordImage, DataBufferThatCannotBeHad) {
  const Bytes file = to_bytes(HEADER + line_of('1', 0, {1}) + END);
  ByteSource source = ByteSource::from_memory(file);
  LineInput input(source, LineEnds::text);
  ImageRecord image;
  // A capacity of 2^63 bytes cannot be reserved, so reading fails with the memory message before
  // any data is stored.
  EXPECT_EQ(
      testing::failure_message([&] { read_srecord_records(input, std::uint64_t{1} << 63, image); }),
      "Not enough memory for destination buffer");
}

// The expected entry addresses show how many address bytes each end record keeps: S9 keeps two, so
// 0x12345678 comes back as 0x5678; S8 keeps three, giving 0xABCDEF; S7 keeps all four.
TEST(ReadSRecordImage, AcceptedFiles) {
  const struct {
    std::string name;
    std::string file;
    std::uint32_t load_address;
    std::uint32_t entry_address;
    Bytes data;
  } cases[] = {
      {"S1, S2, S3 mixed, S9 end",
       HEADER + line_of('1', 0xFFF0, sequence(16)) + line_of('2', 0x10000, sequence(2, 17)) +
           line_of('3', 0x10002, sequence(1, 19)) + line_of('9', 0x12345678, {}),
       0xFFF0, 0x5678, sequence(19)},
      {"S8 end",
       HEADER + line_of('2', 0xABCDEF, {7}) + line_of('8', 0x89ABCDEF, {}),
       0xABCDEF,
       0xABCDEF,
       {7}},
      {"S7 end",
       HEADER + line_of('3', 0xFFFFFFFE, {7, 8}) + line_of('7', 0x89ABCDEF, {}),
       0xFFFFFFFE,
       0x89ABCDEF,
       {7, 8}},
      {"empty data records are checked and allowed",
       HEADER + line_of('1', 0x100, {}) + line_of('1', 0x100, {1}) + line_of('3', 0x101, {}) +
           line_of('3', 0x101, {2}) + END,
       0x100,
       0,
       {1, 2}},
      {"address wraps at 2^32",
       HEADER + line_of('3', 0xFFFFFFFE, {1, 2}) + line_of('3', 0, {3}) + END,
       0xFFFFFFFE,
       0,
       {1, 2, 3}},
      {"first record at 0xFFFFFFFF leaves the load address unset",
       HEADER + line_of('3', 0xFFFFFFFF, {1}) + line_of('3', 0x5000, {2, 3}) +
           line_of('3', 0x5003, {4}) + END,
       0x5000,
       0,
       {1, 2, 3, 4}},
      {"trailing text and lone CR after the checksum",
       HEADER + "S104100001EA   comment\r\nS104100102E8\r\r\n" + END,
       0x1000,
       0,
       {1, 2}},
      {"nothing after the end record is read",
       HEADER + line_of('1', 0, {9}) + END + "garbage\x1A\r\nS1xx\n",
       0,
       0,
       {9}},
      {"rest of a long line is the next line",
       HEADER + "S104100001EA" + std::string(87, ' ') + "S9030000FC",
       0x1000,
       0,
       {1}},
      {"no line end on the last line", HEADER + line_of('1', 0, {9}) + "S9030000FC", 0, 0, {9}},
      {"lines of the longest length",
       HEADER + line_of('1', 0, Bytes(44, 1)) + line_of('2', 44, Bytes(43, 2)) +
           line_of('3', 87, Bytes(42, 3)) + END,
       0, 0,
       [] {
         Bytes data(44, 1);
         data.insert(data.end(), 43, 2);
         data.insert(data.end(), 42, 3);
         return data;
       }()},
  };
  TempDir dir;
  const std::string path = dir.file("image.s19");
  for (const auto& c : cases) {
    // The same file with CR LF and with LF line ends, and with lower-case digits.
    std::string lf = c.file;
    // Erasing the CR of each CR LF and searching on from the same place turns every CR LF into LF.
    for (auto at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) {
      lf.erase(at, 1);
    }
    std::string lower = c.file;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char character) {
      // Everything except the 'S' is put in lower case, so the hex digits of every field are read
      // in lower case.
      return character == 'S' ? 'S' : static_cast<char>(std::tolower(character));
    });
    for (const auto& file : {c.file, lf, lower}) {
      write_file(path, file);
      const Loaded loaded = read_file_image(path);
      ASSERT_EQ(loaded.error, "") << c.name << "\n" << file;
      EXPECT_EQ(loaded.name, to_bytes("abc")) << c.name;
      EXPECT_EQ(loaded.load_address, c.load_address) << c.name;
      EXPECT_EQ(loaded.entry_address, c.entry_address) << c.name;
      EXPECT_EQ(loaded.data, c.data) << c.name;
      // No data here begins with the payload magic, so nothing is expanded.
      EXPECT_EQ(loaded.result, 0U) << c.name;
    }
  }
}

TEST(ReadSRecordImage, HeaderNameOfEveryLength) {
  TempDir dir;
  const std::string path = dir.file("image.s19");
  // Names of 0 to 44 bytes, the longest here being as long as the longest S1 data line in
  // AcceptedFiles.
  for (std::size_t length = 0; length <= 44; ++length) {
    const Bytes name = sequence(length, 0x20);
    write_file(path, line_of('0', 0x1234, name) + line_of('1', 0, {1}) + END);
    const Loaded loaded = read_file_image(path);
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.name, name);
  }
}

TEST(ReadSRecordImage, DataBufferIsReservedOnceFromTheFileLength) {
  TempDir dir;
  const std::string path = dir.file("image.s19");
  std::mt19937 random(7);
  ImageRecord image = make_image("", 0x40000, 0, random_bytes(100000, random));
  // A first byte of 0 means the random data cannot begin with the payload magic.
  image.data[0] = 0;
  const Bytes expected = image.data;
  captured_stdout([&] { write_srecord_image(path, image, false); });
  ImageRecord loaded;
  captured_stdout([&] { read_srecord_image(path, loaded); });
  EXPECT_EQ(loaded.data, expected);
  // The capacity must be exactly half the file size, which shows the buffer was reserved once from
  // the file length and never grown.
  EXPECT_EQ(loaded.data.capacity(), fs::file_size(path) / 2);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(WriteSRecordImage, ExactLayout) {
  TempDir dir;
  const std::string path = dir.file("out.s19");
  ImageRecord image =
      make_image(to_bytes("a name longer than twelve"), 0x00040000, 0x00040010, sequence(22));
  const Outcome outcome = outcome_of([&] { write_srecord_image(path, image, false); });
  EXPECT_EQ(outcome.output, "Writing SREC file " + path + "\n");
  EXPECT_EQ(outcome.error, "");
  // Writing leaves the image's data empty.
  EXPECT_TRUE(image.data.empty());
  EXPECT_EQ(read_file(path), to_bytes("S00F000061206E616D65206C6F6E676599\r\n"
                                      "S31A000400000102030405060708090A0B0C0D0E0F101112131415FA\r\n"
                                      "S3060004001516CA\r\n"
                                      "S70500040010E6\r\n"));
}

TEST(WriteSRecordImage, EmptyImageAndEmptyName) {
  TempDir dir;
  const std::string path = dir.file("out.s19");
  ImageRecord image = make_image("", 0x1000, 0x2000, {});
  captured_stdout([&] { write_srecord_image(path, image, false); });
  // The writer turns out a header and an end record for an empty image, and reading that back
  // fails with NO_DATA.
  EXPECT_EQ(read_file(path), to_bytes("S0030000FC\r\nS70500002000DA\r\n"));
  EXPECT_EQ(read_file_image(path).error, msg::NO_DATA);
}

TEST(WriteSRecordImage, RoundTrips) {
  TempDir dir;
  const std::string path = dir.file("image.s19");
  std::mt19937 random(1);
  const std::size_t sizes[] = {1, 2, 20, 21, 22, 42, 43, 1023, 1024, 1025, 5000};
  const std::size_t name_lengths[] = {0, 1, 11, 12, 13, 44, 200, 255};
  const std::uint32_t addresses[] = {0, 0x40000, 0xFFFFFF00, 0xFFFFFFF0, 0xFFFFFFFE};
  for (const auto size : sizes) {
    for (const auto name_length : name_lengths) {
      for (const auto address : addresses) {
        const Bytes name = random_bytes(name_length, random);
        Bytes data = random_bytes(size, random);
        // 'P' + 1 keeps the data from beginning with the payload magic.
        data[0] = 'P' + 1;  // not a payload
        const auto entry = static_cast<std::uint32_t>(random());
        ImageRecord image = make_image(name, address, entry, data);
        const Outcome outcome = outcome_of([&] { write_srecord_image(path, image, false); });
        ASSERT_EQ(outcome.error, "");
        // Each data line costs 16 characters plus 2 per byte, and there are ceil(size / 21) of
        // them. The header costs 12 plus 2 per name byte, with at most 12 name bytes kept, and the
        // S7 line costs 16. Size 22 with an empty name: 12 + 16 + 32 + 44 = 104.
        const std::size_t lines = (size + 20) / 21;
        const std::size_t header = 12 + 2 * std::min<std::size_t>(name_length, 12);
        EXPECT_EQ(fs::file_size(path), header + 16 + 16 * lines + 2 * size);

        const Loaded loaded = read_file_image(path);
        ASSERT_EQ(loaded.error, "") << size << " " << name_length << " " << address;
        EXPECT_EQ(loaded.name,
                  Bytes(name.begin(), name.begin() + std::min<std::size_t>(name_length, 12)));
        EXPECT_EQ(loaded.load_address, address);
        EXPECT_EQ(loaded.entry_address, entry);
        EXPECT_EQ(loaded.data, data);
        EXPECT_EQ(loaded.result, 0U);
      }
    }
  }
}

TEST(WriteSRecordImage, DataLinesAreThoseOfTheLineWriter) {
  // Sizes around the end of the data, where the bulk formatter hands over to the line writer,
  // and around the writer's chunks of a little over 128 KiB of text.
  const std::size_t chunk_bytes = ((std::size_t{128} << 10) + 57) / 58 * DATA_BYTES_PER_LINE;
  const std::size_t sizes[] = {
      21, 31, 32, 42, 52, 53, 64, 1000, chunk_bytes, chunk_bytes + 1, 2 * chunk_bytes + 40};
  TempDir dir;
  const std::string path = dir.file("image.s19");
  std::mt19937 random(23);
  for (const std::size_t size : sizes) {
    const Bytes data = random_bytes(size, random);
    // Placing the data just below 2^32 makes its addresses wrap about half way through.
    const std::uint32_t address = 0xFFFFFFFF - static_cast<std::uint32_t>(size / 2);
    ImageRecord image = make_image("name", address, 0x1234, data);
    captured_stdout([&] { write_srecord_image(path, image, false); });

    std::string expected = line_of('0', 0, to_bytes("name"));
    // Each expected data line is an S3 line of up to 21 bytes, written by line_of.
    for (std::size_t at = 0; at < size; at += DATA_BYTES_PER_LINE) {
      const std::size_t count = std::min(size - at, DATA_BYTES_PER_LINE);
      expected += line_of('3', address + static_cast<std::uint32_t>(at),
                          Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                data.begin() + static_cast<std::ptrdiff_t>(at + count)));
    }
    expected += line_of('7', 0x1234, {});
    EXPECT_EQ(read_file(path), to_bytes(expected)) << size;
  }
}

TEST(WriteSRecordImage, LoadAddressAllOnesComesBackAsTheSecondLinesAddress) {
  // The first data line's address is the "no load address yet" value, so the second line sets
  // the load address again: 0xFFFFFFFF + 21 wraps to 0x14.
  TempDir dir;
  const std::string path = dir.file("image.s19");
  ImageRecord image = make_image("", 0xFFFFFFFF, 0, sequence(30));
  captured_stdout([&] { write_srecord_image(path, image, false); });
  const Loaded loaded = read_file_image(path);
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.load_address, 0x14U);
  EXPECT_EQ(loaded.data, sequence(30));
}

TEST(WriteSRecordImage, CompressedRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("image.s19");
  std::mt19937 random(3);
  for (const std::size_t size : {0, 1, 18, 1000, 70000}) {
    Bytes data = random_bytes(size, random);
    for (std::size_t i = 0; i < size / 2; ++i) {
      data[i] = static_cast<std::uint8_t>(i % 7);  // something to compress
    }
    ImageRecord image = make_image(to_bytes("compressed"), 0xFFFFFFF0, 0x1234, data);
    // payload is compressed from a copy of the image, so that the data lines of the file can be
    // compared with it.
    ImageRecord payload = image;
    compress_payload(payload);

    const Outcome outcome = outcome_of([&] { write_srecord_image(path, image, true); });
    EXPECT_EQ(outcome.output, "Writing compressed SREC file " + path + "\n");
    ASSERT_EQ(outcome.error, "");
    // The data lines carry the payload, from the image's own load address on.
    const Loaded stored = [&] {
      const Bytes file = read_file(path);
      ByteSource source = ByteSource::from_memory(file);
      LineInput input(source, LineEnds::binary);
      Loaded lines;
      SRecord record;
      read_srecord(record, input);
      // After the header, S3 records are collected until the first record of another type.
      for (read_srecord(record, input); record.type == '3'; read_srecord(record, input)) {
        if (lines.data.empty()) {
          lines.load_address = record.address;
        }
        lines.data.insert(lines.data.end(), record.bytes.begin(),
                          record.bytes.begin() + record.data_length);
      }
      return lines;
    }();
    EXPECT_EQ(stored.data, payload.data);
    EXPECT_EQ(stored.load_address, 0xFFFFFFF0);

    const Loaded loaded = read_file_image(path);
    ASSERT_EQ(loaded.error, "") << size;
    EXPECT_EQ(loaded.data, data);
    // The read returns the payload's size as its result, and the data comes back expanded.
    EXPECT_EQ(loaded.result, payload.data.size());
    EXPECT_EQ(loaded.load_address, 0xFFFFFFF0);
    EXPECT_EQ(loaded.entry_address, 0x1234U);
  }
}

// A replaced destination takes the payload's lines as it is compressed; a destination written
// in place (here a second name of the file) takes them from the whole payload. Both give the
// same file, also for a stream that turns out copied after lines were written.
TEST(WriteSRecordImage, StreamedAndWholePayloadsGiveTheSameFile) {
  // The three sizes are empty, 2000 bytes and 5 << 19 = 2.5 MiB.
  for (const Bytes& data : {Bytes{}, random_bytes(2000, 41), random_bytes(5 << 19, 42)}) {
    SCOPED_TRACE(data.size());
    const ImageRecord image = make_image("streamed", 0xFFFFFF00, 0x8004, data);
    TempDir dir;
    const auto written =
        testing::write_replaced_and_in_place(dir, ".s19", [&](const std::string& path) {
          ImageRecord writing = image;
          write_srecord_image(path, writing, true);
        });
    // The replaced and in-place writes must give the same file bytes, and reading it must give
    // back the image's data.
    EXPECT_TRUE(written.replaced == written.in_place);
    ImageRecord read_back;
    captured_stdout([&] { read_srecord_image(written.replaced_path, read_back); });
    EXPECT_TRUE(read_back.data == image.data);
  }
}

TEST(ReadSRecordImage, DataBeginningWithPayloadMagicIsExpanded) {
  TempDir dir;
  const std::string path = dir.file("image.s19");
  // Too short to be a payload: refused, whatever follows the magic.
  for (const std::size_t size : {2, 3, 21, 22, 35, 36, 39}) {
    Bytes data(size, 0);
    data[0] = 'P';
    data[1] = 'Z';
    ImageRecord image = make_image("", 0x1000, 0, data);
    captured_stdout([&] { write_srecord_image(path, image, false); });
    EXPECT_EQ(read_file_image(path).error, msg::DECOMPRESS_ERROR) << size;
  }
  // Only the two bytes of the magic together mark a payload.
  ImageRecord plain = make_image("", 0x1000, 0, to_bytes("PY"));
  captured_stdout([&] { write_srecord_image(path, plain, false); });
  EXPECT_EQ(read_file_image(path).data, to_bytes("PY"));
}

TEST(WriteSRecordImage, ProgressLineComesBeforeTheDestinationIsCreated) {
  TempDir dir;
  const std::string path = dir.file("no such folder/out.s19");
  ImageRecord image = make_image("", 0, 0, {1});
  const Outcome outcome = outcome_of([&] { write_srecord_image(path, image, true); });
  // The progress line is printed even though the destination cannot be created.
  EXPECT_EQ(outcome.output, "Writing compressed SREC file " + path + "\n");
  EXPECT_EQ(outcome.error, "Could not create destination file");
}

TEST(WriteSRecordImage, FailedWriteLeavesTheSourceIntact) {
  // Skips the test where file size limits cannot be set.
  if (testing::NO_FILE_SIZE_LIMITS != nullptr) {
    GTEST_SKIP() << testing::NO_FILE_SIZE_LIMITS;
  }
  TempDir dir;
  const std::string path = dir.file("image.s19");
  std::mt19937 random(5);
  ImageRecord original =
      make_image(to_bytes("orig"), 0x40000, 0x40000, random_bytes(300000, random));
  original.data[0] = 0;
  captured_stdout([&] { write_srecord_image(path, original, false); });
  const Bytes before = read_file(path);
  // The file must be well over the child's 100000-byte limit, so that the write stops part-way.
  ASSERT_GT(before.size(), 800000U);

  // Converted in place (and compressed, and not) under a limit that stops the write part-way.
  for (const bool compress : {false, true}) {
    const auto child = testing::run_in_child(
        [&] {
          ImageRecord image;
          read_srecord_image(path, image);
          image.data.push_back(1);  // so that the result differs from the source
          write_srecord_image(path, image, compress);
        },
        {.file_size_limit = 100000});
    // The child must exit with status 1 after printing the error. The old file must be byte for
    // byte as before, and the folder must hold just that one entry.
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.standard_output, "Reading S-record file " + path + "\n" + "Writing " +
                                         (compress ? "compressed " : "") + "SREC file " + path +
                                         "\nError: Could not write to destination file\n");
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(entries_in(dir), 1U);
  }
}

// ---------------------------------------------------------------------------------------------
// The bulk parsing of ordinary lines agrees with reading line by line.

std::string hex_of(const std::string& line, bool lower) {
  if (!lower) {
    return line;
  }
  std::string result = line;
  std::transform(result.begin() + 2, result.end(), result.begin() + 2,
                 [](char character) { return static_cast<char>(std::tolower(character)); });
  return result;
}

// A plausible S-record image file with the usual variations (line ends, trailing text, lower
// case, line lengths). Unless `clean`, a few lines are out of the ordinary: wrong types, gaps,
// lines too long to be read whole.
std::string generate_file(std::mt19937& random, std::size_t lines, bool clean) {
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
  const char* const line_ends[] = {"\r\n", "\n", "\r\r\n", " \n", "\r \r\n"};
  // Nine times in ten the line end is CR LF or LF; otherwise it is any of the five, some with a
  // space before the end.
  const auto line_end = [&] { return chance(90) ? line_ends[pick(2)] : line_ends[pick(5)]; };
  const auto odd = [&](int percent) { return !clean && chance(percent); };

  // The name is normally 0 to 12 bytes, and an odd one is up to 49 bytes. One header in ten is
  // written in lower case.
  std::string file =
      hex_of(line_of('0', 0, random_bytes(odd(10) ? pick(50) : pick(13), random)), chance(10));
  // The CR LF that line_of writes is cut off, so that a chosen line end can take its place.
  file.resize(file.size() - 2);
  file += line_end();

  // 0xFFFFFF00 makes the addresses wrap, and a random start is allowed too.
  const std::uint32_t starts[] = {0x100, 0xFF00, 0xFFFFFF00, static_cast<std::uint32_t>(random())};
  std::uint32_t address = starts[pick(4)];
  for (std::size_t i = 0; i < lines; ++i) {
    // Most lines carry 21 bytes. The rest carry up to 40 bytes, or up to 45 when odd.
    const std::size_t count = chance(80) ? 21 : odd(50) ? pick(46) : pick(41);
    std::string types = "3";
    // S1 is offered only while the line's addresses fit in 16 bits and S2 only while they fit in
    // 24; S3 is always offered.
    if (address + count <= 0xFFFF) {
      types += "12";
    } else if (address + count <= 0xFFFFFF) {
      types += "2";
    }
    const char type = odd(2) ? "0456789"[pick(7)] : types[pick(types.size())];
    // An odd line is shifted by one address, which makes a gap, but the running address still
    // moves on as if it were not.
    const std::uint32_t line_address = odd(2) ? address + 1 : address;
    std::string line = hex_of(line_of(type, line_address, random_bytes(count, random)), chance(5));
    line.resize(line.size() - 2);
    file += line + line_end();
    address += static_cast<std::uint32_t>(count);
  }
  // The end record has a random type of 7, 8 or 9 and a random address.
  file += hex_of(line_of("789"[pick(3)], static_cast<std::uint32_t>(random()), {}), chance(10));
  if (chance(20)) {
    file += "S1 garbage after the end\r\n";
  }
  return file;
}

// One to three random edits: a changed, removed or inserted byte, drawn to hit line structure.
void mutate(std::string& file, std::mt19937& random) {
  const char replacements[] = {'\r', '\n', '\x1A', 'S', '0', '1', '3', '9', 'F', 'f', 'g', ' ', 0};
  const int edits = 1 + static_cast<int>(random() % 3);
  // Edits stop early if the file becomes empty.
  for (int i = 0; i < edits && !file.empty(); ++i) {
    const std::size_t at = random() % file.size();
    const char replacement = replacements[random() % sizeof replacements];
    switch (random() % 3) {
      case 0:
        file[at] = replacement;
        break;
      case 1:
        file.erase(at, 1);
        break;
      default:
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), replacement);
        break;
    }
  }
}

TEST(ReadSRecordRecords, AgreesWithLineByLineReading) {
  std::mt19937 random(11);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = generate_file(random, 1 + random() % 40, false);
    // Every fourth round leaves the generated file as it is; the others mutate it.
    if (round % 4 != 0) {
      mutate(text, random);
    }
    const Bytes file = to_bytes(text);
    for (const auto mode : {LineEnds::text, LineEnds::binary}) {
      const Loaded expected = read_line_by_line(file, mode);
      ASSERT_EQ(read_memory_image(file, mode), expected) << round << "\n" << text;
      accepted += expected.error.empty() ? 1 : 0;
    }
  }
  // Both outcomes are well represented, so the comparison means something.
  EXPECT_GT(accepted, 1000);
  // There are 8000 comparisons (4000 rounds, two modes), and between 1000 and 7000 of them must be
  // files that loaded.
  EXPECT_LT(accepted, 7000);
}

TEST(ReadSRecordRecords, NonDigitReadAsSixteenWouldMatchTheChecksum) {
  // A 21-byte S3 line whose first data byte 0x10 is written "0G": a digit check that took 'G'
  // for 16 would read the same bytes and find the checksum right. The line stands first (decoded
  // in place) and last (decoded from a copy near the end of the buffer) among ordinary lines.
  const Bytes data(DATA_BYTES_PER_LINE, 0x10);
  for (const std::string bad : {"0G", "0g"}) {
    // at 0 puts the bad line first among the six data lines, and at 5 puts it last.
    for (const std::size_t at : {std::size_t{0}, std::size_t{5}}) {
      std::string text = HEADER;
      for (std::size_t i = 0; i <= 5; ++i) {
        std::string line = line_of('3', 0x40000 + static_cast<std::uint32_t>(21 * i), data);
        if (i == at) {
          // Characters 12 and 13 of an S3 line are its first data byte, after "S3", the count and
          // eight address digits.
          line.replace(12, 2, bad);
        }
        text += line;
      }
      text += END;
      for (const auto mode : {LineEnds::text, LineEnds::binary}) {
        EXPECT_EQ(read_memory_image(to_bytes(text), mode).error, msg::HEX_DIGIT_EXPECTED)
            << bad << " in line " << at;
      }
    }
  }
}

TEST(ReadSRecordRecords, AgreesAcrossTheEdgesOfTheFileBuffer) {
  // Files of a few MiB read from disk, so that lines straddle the edges of the source's buffer.
  TempDir dir;
  const std::string path = dir.file("large.s19");
  std::mt19937 random(13);
  for (int round = 0; round < 6; ++round) {
    // 60000 generated lines come to a few MiB. Round 0 is not mutated and must load.
    std::string text = generate_file(random, 60000, true);
    if (round > 0) {
      mutate(text, random);
    }
    write_file(path, text);
    const Loaded expected = read_line_by_line(to_bytes(text), LineEnds::text);
    EXPECT_EQ(read_file_image(path), expected) << round;
    if (round == 0) {
      EXPECT_EQ(expected.error, "");
    }
  }
}

TEST(ReadSRecordRecords, CarriageReturnAtTheEndOfTheFirstBuffer) {
  // The source reads the file in pieces of 128 KiB; put a line's CR as the last byte of the first.
  const std::size_t split = (std::size_t{128} << 10) - 1;
  std::mt19937 random(17);
  std::string text = HEADER;
  std::uint32_t address = 0x40000;
  Bytes data;
  const auto add_line = [&](std::size_t padding, const char* line_end) {
    const Bytes bytes = random_bytes(DATA_BYTES_PER_LINE, random);
    std::string line = line_of('3', address, bytes);
    line.resize(line.size() - 2);
    text += line + std::string(padding, ' ') + line_end;
    data.insert(data.end(), bytes.begin(), bytes.end());
    address += DATA_BYTES_PER_LINE;
  };
  // Ordinary lines are added until at most 190 bytes are left before the split.
  while (split - text.size() > 190) {
    add_line(0, random() % 2 != 0 ? "\r\n" : "\n");
  }
  // Two lines fill the rest; each stays within 99 characters.
  const std::size_t rest = split - text.size();
  // Without its line end and padding, a data line is 56 characters long. The first line, padding
  // and LF included, takes `first` characters. The second is padded so that its CR lands at index
  // `split`. With rest = 150, first is 57 + 18 = 75, and the second line gets 75 characters before
  // its CR.
  const std::size_t first = 57 + (rest - 113) / 2;
  add_line(first - 57, "\n");
  add_line(split - text.size() - 56, "\r\n");
  ASSERT_EQ(text[split], '\r');
  for (int i = 0; i < 1000; ++i) {
    add_line(0, "\r\n");
  }
  text += END;

  TempDir dir;
  const std::string path = dir.file("edge.s19");
  write_file(path, text);
  const Loaded loaded = read_file_image(path);
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.data, data);
}

}  // namespace
}  // namespace travlok
