#include "binimage/binary_image.hpp"

#include <gtest/gtest.h>

#include <string>

#include "binimage/checked_block.hpp"
#include "common/byte_order.hpp"
#include "lzrw/payload.hpp"
#include "support/expected.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::captured_stdout;
using testing::entries_in;
using testing::failure_message;
using testing::from_hex;
using testing::make_image;
using testing::Outcome;
using testing::outcome_of;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;
using testing::write_file;
namespace msg = testing::msg;

Outcome read_from_memory(const Bytes& file, ImageRecord& image, std::uint32_t* result = nullptr) {
  return outcome_of([&] {
    ByteSource source = ByteSource::from_memory(file);
    const std::uint32_t returned = read_binary_image(source, "mem.bin", image);
    if (result != nullptr) {
      *result = returned;
    }
  });
}

// Writes `image` to a fresh file and returns the file's bytes.
Bytes written_file(ImageRecord image, bool compress = false) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  captured_stdout([&] { write_binary_image(path, image, compress); });
  return read_file(path);
}

void append_checked(Bytes& file, const std::uint8_t* bytes, std::size_t length) {
  file.insert(file.end(), bytes, bytes + length);
  const std::uint16_t checksum = block_checksum(bytes, static_cast<std::uint32_t>(length));
  file.push_back(static_cast<std::uint8_t>(checksum >> 8));
  file.push_back(static_cast<std::uint8_t>(checksum));
}

// Assembles a file by hand: a header for `image`'s name and addresses with the given sizes (the
// uncompressed size only for the compressed type), followed by `area`, the data area as stored.
Bytes craft_file(char type, const ImageRecord& image, std::uint32_t data_size, const Bytes& area,
                 std::uint32_t uncompressed_size = 0) {
  Bytes header = {'B', static_cast<std::uint8_t>(type), image.name_length};
  header.insert(header.end(), image.name.begin(), image.name.begin() + image.name_length);
  const auto add_field = [&header](std::uint32_t value) {
    std::uint8_t field[4];
    put_u32_be(field, value);
    header.insert(header.end(), field, field + 4);
  };
  add_field(image.load_address);
  add_field(data_size);
  add_field(image.entry_address);
  if (type == '1') {
    add_field(uncompressed_size);
  }
  Bytes file;
  append_checked(file, header.data(), header.size());
  file.insert(file.end(), area.begin(), area.end());
  return file;
}

// The data area of `data` as stored: blocks of at most 1024 bytes, each with its checksum.
Bytes data_area(const Bytes& data) {
  Bytes area;
  for (std::size_t offset = 0; offset < data.size(); offset += BLOCK_SIZE) {
    append_checked(area, data.data() + offset,
                   std::min<std::size_t>(BLOCK_SIZE, data.size() - offset));
  }
  return area;
}

void expect_same_image(const ImageRecord& actual, const ImageRecord& expected) {
  EXPECT_EQ(Bytes(actual.name.begin(), actual.name.begin() + actual.name_length),
            Bytes(expected.name.begin(), expected.name.begin() + expected.name_length));
  EXPECT_EQ(actual.load_address, expected.load_address);
  EXPECT_EQ(actual.entry_address, expected.entry_address);
  EXPECT_EQ(actual.data, expected.data);
}

const ImageRecord NAMELESS = make_image("", 0x10000, 0x10004, {});
const ImageRecord SHORT = make_image("s", 0x10000, 0x10004, {});

const Bytes EXAMPLE_WITH_DATA =
    from_hex("42 30 03 61 62 63 00 01 00 00 00 00 00 03 00 01 00 00 C5 3F 61 62 63 A1 23");
const Bytes EXAMPLE_WITHOUT_DATA =
    from_hex("42 30 03 61 62 63 00 01 00 00 00 00 00 00 00 01 00 00 DD 0F");

TEST(BinaryImage, ExampleFilesReadAndWriteByteForByte) {
  for (const bool with_data : {true, false}) {
    const Bytes& file = with_data ? EXAMPLE_WITH_DATA : EXAMPLE_WITHOUT_DATA;
    const ImageRecord expected =
        make_image("abc", 0x10000, 0x10000, with_data ? to_bytes("abc") : Bytes{});
    TempDir dir;
    const std::string path = dir.file("example.bin");
    ImageRecord image = expected;
    EXPECT_EQ(captured_stdout([&] { write_binary_image(path, image, false); }),
              "Writing binary file " + path + "\n");
    EXPECT_EQ(read_file(path), file);
    EXPECT_TRUE(image.data.empty()) << "the writer consumes the data";

    ImageRecord read_back;
    std::uint32_t result = 1;
    EXPECT_EQ(captured_stdout([&] { result = read_binary_image(path, read_back); }),
              "Reading binary file " + path + "\n");
    EXPECT_EQ(result, 0U);
    expect_same_image(read_back, expected);
  }
}

TEST(BinaryImage, BlockBoundariesAndRoundTrips) {
  std::uint32_t seed = 1;
  for (const std::size_t size : {0, 1, 21, 22, 1023, 1024, 1025, 2047, 2048, 2049, 5000}) {
    const ImageRecord image =
        make_image("blocks", 0xFFFFF000, 0x80000001, random_bytes(size, seed++));
    const Bytes file = written_file(image);
    // Header, data and one checksum per started block; 2048 has no empty third block.
    const std::size_t blocks = (size + BLOCK_SIZE - 1) / BLOCK_SIZE;
    EXPECT_EQ(file.size(), 17 + 6 + size + 2 * blocks) << size;
    EXPECT_EQ(file, craft_file('0', image, static_cast<std::uint32_t>(size), data_area(image.data)))
        << size;
    ImageRecord read_back;
    EXPECT_EQ(read_from_memory(file, read_back).error, "") << size;
    expect_same_image(read_back, image);
  }
}

TEST(BinaryImage, NameLengths) {
  for (const std::size_t length : {0, 1, 200, 255}) {
    std::string name(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
      name[i] = static_cast<char>(255 - i);  // high bytes: the lengths 128 and up are counts
    }
    const ImageRecord image = make_image(name, 0x40000, 0x40010, random_bytes(1500, 3));
    const Bytes file = written_file(image);
    EXPECT_EQ(file[2], length);
    EXPECT_EQ(file.size(), 17 + length + 1500 + 4);
    ImageRecord read_back;
    read_back.name.fill('#');
    EXPECT_EQ(read_from_memory(file, read_back).error, "") << length;
    expect_same_image(read_back, image);
    // Name bytes beyond the stored length are left alone.
    for (std::size_t i = length; i < NAME_CAPACITY; ++i) {
      ASSERT_EQ(read_back.name[i], '#') << length;
    }
  }
}

TEST(BinaryImage, ReaderErrorsComeInOrder) {
  const std::string progress = "Reading binary file mem.bin\n";
  struct Case {
    const char* what;
    Bytes file;
    std::string output;
    std::string error;
  };
  Bytes bad_type = EXAMPLE_WITH_DATA;
  bad_type[1] = '2';
  Bytes bad_magic = EXAMPLE_WITH_DATA;
  bad_magic[0] = 'S';
  const Case cases[] = {
      {"empty file", {}, "", msg::COULD_NOT_READ_SOURCE},
      {"two bytes", from_hex("42 30"), "", msg::COULD_NOT_READ_SOURCE},
      {"type '2'", bad_type, "", "Unsupported Binary type"},
      // The type byte is refused on both sides of '0' and '1', also where the header checksum
      // would hold.
      {"type '/', valid header checksum", craft_file('/', SHORT, 0, {}), "",
       "Unsupported Binary type"},
      {"type '2', valid header checksum", craft_file('2', SHORT, 0, {}), "",
       "Unsupported Binary type"},
      {"magic not 'B'", bad_magic, "", "Unsupported Binary type"},
      {"magic not 'B', short", from_hex("53 30"), "", msg::COULD_NOT_READ_SOURCE},
      {"header cut after the prefix", from_hex("42 30 00"), progress, msg::COULD_NOT_READ_SOURCE},
      {"compressed header cut", from_hex("42 31 00 00 00 00 00 00 00 00 00"),
       "Reading compressed binary file mem.bin\n", msg::COULD_NOT_READ_SOURCE},
      {"header ends before its checksum",
       Bytes(EXAMPLE_WITHOUT_DATA.begin(), EXAMPLE_WITHOUT_DATA.end() - 1), progress,
       msg::COULD_NOT_READ_SOURCE},
  };
  for (const Case& c : cases) {
    ImageRecord image;
    const Outcome outcome = read_from_memory(c.file, image);
    EXPECT_EQ(outcome.output, c.output) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
  }
}

TEST(BinaryImage, AlteredHeaderByteIsAHeaderChecksumError) {
  // Every byte of the name, the three fields and the stored checksum.
  for (std::size_t at = 3; at < 20; ++at) {
    for (const std::uint8_t flip : {0x01, 0x80}) {
      Bytes file = EXAMPLE_WITH_DATA;
      file[at] ^= flip;
      ImageRecord image;
      const Outcome outcome = read_from_memory(file, image);
      EXPECT_EQ(outcome.output, "Reading binary file mem.bin\n");
      EXPECT_EQ(outcome.error, "CRC error in header of sourcefile!") << "byte " << at;
    }
  }
}

TEST(BinaryImage, AlteredDataByteIsABlockChecksumError) {
  const Bytes good = written_file(make_image("x", 0, 0, random_bytes(1100, 5)));
  const std::size_t header = 18;
  for (std::size_t at = header; at < good.size(); ++at) {
    Bytes file = good;
    file[at] ^= static_cast<std::uint8_t>(1U << (at % 8));
    ImageRecord image;
    EXPECT_EQ(read_from_memory(file, image).error, "CRC error in sourcefile!") << "byte " << at;
  }
}

TEST(BinaryImage, EveryCutIsAReadError) {
  // Includes the ends inside a block, between a block and its checksum and one byte into it.
  const Bytes good = written_file(make_image("cut", 1, 2, random_bytes(1030, 6)));
  TempDir dir;
  const std::string path = dir.file("cut.bin");
  for (std::size_t keep = 3; keep < good.size(); ++keep) {
    write_file(path, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)));
    ImageRecord image;
    const Outcome outcome = outcome_of([&] { read_binary_image(path, image); });
    EXPECT_EQ(outcome.output, "Reading binary file " + path + "\n");
    ASSERT_EQ(outcome.error, msg::COULD_NOT_READ_SOURCE) << keep << " bytes kept";
  }
}

TEST(BinaryImage, BytesAfterTheLastBlockAreIgnored) {
  const ImageRecord image = make_image("tail", 0x100, 0x104, random_bytes(1024, 7));
  Bytes file = written_file(image);
  const Bytes trailing = from_hex("42 31 FF 00 00 13");
  file.insert(file.end(), trailing.begin(), trailing.end());
  ImageRecord read_back;
  EXPECT_EQ(read_from_memory(file, read_back).error, "");
  expect_same_image(read_back, image);
}

TEST(BinaryImage, MissingSource) {
  ImageRecord image;
  EXPECT_EQ(failure_message([&] { read_binary_image("/nonexistent/travlok.bin", image); }),
            "Could not open source file");
}

// The data buffer is reserved only for what the file can still supply, however much the header
// announces; the messages stay those of a file that simply runs out.
TEST(BinaryImage, AnnouncedSizeBeyondTheFileIsNotAllocated) {
  TempDir dir;
  const std::string path = dir.file("claims.bin");
  const Bytes area = data_area(random_bytes(7, 8));  // 9 bytes
  const Bytes file = craft_file('0', make_image("huge", 1, 2, {}), 0xFFFFFFFF, area);
  ASSERT_EQ(file.size(), 30U);
  write_file(path, file);
  ImageRecord image;
  EXPECT_EQ(outcome_of([&] { read_binary_image(path, image); }).error, msg::COULD_NOT_READ_SOURCE);
  EXPECT_LE(image.data.capacity(), file.size());

  // A checksum error met before the file runs out is still reported as such.
  Bytes bad_area = data_area(random_bytes(2048, 9));
  bad_area[1030] ^= 0x40;  // inside the second block
  EXPECT_EQ(read_from_memory(craft_file('0', NAMELESS, 0x10000000, bad_area), image).error,
            "CRC error in sourcefile!");
  EXPECT_LE(image.data.capacity(), bad_area.size());

  // Whole blocks that the file does hold are read before it runs out, whichever way it ends.
  const Bytes two_blocks = data_area(random_bytes(2048, 10));
  for (const std::uint32_t claimed : {2049U, 3000U, 4096U, 0x80000000U}) {
    EXPECT_EQ(read_from_memory(craft_file('0', NAMELESS, claimed, two_blocks), image).error,
              msg::COULD_NOT_READ_SOURCE)
        << claimed;
    EXPECT_LE(image.data.capacity(), two_blocks.size()) << claimed;
  }
}

TEST(BinaryImage, WriterCreatesTheDestinationBeforeItsProgressLine) {
  TempDir dir;
  ImageRecord image = make_image("n", 0, 0, Bytes(10, 1));
  const Outcome outcome =
      outcome_of([&] { write_binary_image(dir.file("missing/out.bin"), image, true); });
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.error, "Could not create destination file");
}

TEST(BinaryImage, FailedWriteKeepsTheDestination) {
  if (testing::NO_FILE_SIZE_LIMITS != nullptr) {
    GTEST_SKIP() << testing::NO_FILE_SIZE_LIMITS;
  }
  TempDir dir;
  const std::string path = dir.file("image.bin");
  write_file(path, EXAMPLE_WITH_DATA);
  const auto result = testing::run_in_child(
      [&] {
        ImageRecord image = make_image("big", 0x40000, 0x40000, random_bytes(3 << 20, 12));
        write_binary_image(path, image, false);
      },
      {.file_size_limit = 64 * 1024});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "Writing binary file " + path + "\nError: Could not write to destination file\n");
  EXPECT_EQ(read_file(path), EXAMPLE_WITH_DATA);
  EXPECT_EQ(entries_in(dir), 1U) << "temporary file left";
}

// ---------------------------------------------------------------------------------------------
// The compressed type: the data area holds a payload that the reader expands to the size in the
// header.

TEST(CompressedBinaryImage, LayoutAndRoundTrip) {
  std::uint32_t seed = 20;
  for (const std::size_t size : {0, 18, 1000, 1025, 4000, 70000}) {
    Bytes data = random_bytes(size, seed++);
    for (std::size_t i = 0; i < size / 2; ++i) {
      data[i] = static_cast<std::uint8_t>(i % 7);  // a compressible first half
    }
    const ImageRecord image = make_image("zip", 0x40000, 0x40400, data);
    TempDir dir;
    const std::string path = dir.file("z.bin");
    ImageRecord writing = image;
    EXPECT_EQ(captured_stdout([&] { write_binary_image(path, writing, true); }),
              "Writing compressed binary file " + path + "\n");
    const Bytes file = read_file(path);

    ImageRecord payload = image;
    compress_payload(payload);
    const auto payload_size = static_cast<std::uint32_t>(payload.data.size());
    EXPECT_EQ(file, craft_file('1', image, payload_size, data_area(payload.data),
                               static_cast<std::uint32_t>(size)))
        << size;

    ImageRecord read_back;
    std::uint32_t result = 0;
    EXPECT_EQ(captured_stdout([&] { result = read_binary_image(path, read_back); }),
              "Reading compressed binary file " + path + "\n");
    EXPECT_EQ(result, payload_size) << "the payload length, not the image size";
    expect_same_image(read_back, image);
  }
}

// A replaced destination takes the payload as it is compressed and writes the header again at
// the end; a destination written in place (here a second name of the file) takes it whole. Both
// give the same file, also for a stream that turns out copied after blocks were written.
TEST(CompressedBinaryImage, StreamedAndWholePayloadsGiveTheSameFile) {
  Bytes mixed = testing::random_bytes(std::size_t{3} << 20, 31);
  std::fill_n(mixed.begin(), std::size_t{1} << 20, std::uint8_t{7});
  for (const Bytes& data : {Bytes{}, random_bytes(2000, 32), random_bytes(5 << 19, 33), mixed}) {
    SCOPED_TRACE(data.size());
    const ImageRecord image = make_image("streamed", 0x8000, 0x8004, data);
    TempDir dir;
    const auto written =
        testing::write_replaced_and_in_place(dir, ".bin", [&](const std::string& path) {
          ImageRecord writing = image;
          write_binary_image(path, writing, true);
        });
    EXPECT_TRUE(written.replaced == written.in_place);
    ImageRecord read_back;
    captured_stdout([&] { read_binary_image(written.replaced_path, read_back); });
    expect_same_image(read_back, image);
  }
}

TEST(CompressedBinaryImage, ExpectedSizeComesFromTheHeaderAlone) {
  const Bytes data = random_bytes(3000, 30);
  ImageRecord payload = make_image("", 0, 0, data);
  compress_payload(payload);
  // Neither the payload's magic nor its plain-size field is consulted.
  Bytes altered = payload.data;
  altered[0] = 'X';
  altered[1] = 'Y';
  put_u32_be(altered.data() + 2, 17);
  const auto payload_size = static_cast<std::uint32_t>(altered.size());
  ImageRecord image;
  std::uint32_t result = 0;
  EXPECT_EQ(read_from_memory(craft_file('1', NAMELESS, payload_size, data_area(altered), 3000),
                             image, &result)
                .error,
            "");
  EXPECT_EQ(result, payload_size);
  EXPECT_EQ(image.data, data);

  // A header that announces one byte more or fewer makes the expansion fail.
  for (const std::uint32_t announced : {2999U, 3001U}) {
    EXPECT_EQ(read_from_memory(
                  craft_file('1', NAMELESS, payload_size, data_area(altered), announced), image)
                  .error,
              "Error while decompressing data")
        << announced;
  }
}

TEST(CompressedBinaryImage, PayloadShorterThanItsHeaderFailsAfterTheBlocks) {
  const Bytes short_payload = random_bytes(39, 40);
  ImageRecord image;
  const Outcome outcome =
      read_from_memory(craft_file('1', SHORT, 39, data_area(short_payload), 39), image);
  EXPECT_EQ(outcome.output, "Reading compressed binary file mem.bin\n");
  EXPECT_EQ(outcome.error, "Error while decompressing data");

  // The blocks are still checked first.
  Bytes bad_area = data_area(short_payload);
  bad_area[0] ^= 1;
  EXPECT_EQ(read_from_memory(craft_file('1', SHORT, 39, bad_area, 39), image).error,
            "CRC error in sourcefile!");
}

}  // namespace
}  // namespace travlok
