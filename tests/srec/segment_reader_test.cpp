/*
 * Tests SegmentReader on an in-memory S-record file that SampleFile builds: a header, 60 S3 lines
 * of 21 bytes from LOAD_ADDRESS on, and an S7 end record, cut into segments of SEGMENT bytes.
 * Since SampleFile records each line's start and all data in order, a test can work out which
 * lines start inside a segment. take is given a position and an AddressChain. It either takes the
 * lines that start in that segment, grows the chain and passes their data to the DataSink, or
 * returns the position it was given and changes nothing.
 */
#include "srec/segment_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::to_bytes;

constexpr std::uint64_t SEGMENT = 256;
constexpr std::uint32_t LOAD_ADDRESS = 0x40000;

// A header and 60 data lines of 21 bytes (58 characters each with CR LF), and where each
// line begins.
struct SampleFile {
  SampleFile() {
    text = "S0030000FC\r\n";
    for (std::uint32_t line = 0; line < 60; ++line) {
      Bytes bytes(DATA_BYTES, 0);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Bytes run line * 31 + i, cut to 8 bits, so that each line's data is different.
        bytes[i] = static_cast<std::uint8_t>(std::size_t{line} * 31 + i);
      }
      Bytes out;
      line_starts.push_back(text.size());
      write_srecord('3', DATA_BYTES, LOAD_ADDRESS + line * DATA_BYTES, bytes.data(), out);
      text.append(out.begin(), out.end());
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
    text += "S70500040000F6\r\n";
  }

  // The first line that begins at or after `offset`, as a line number.
  std::size_t first_line_from(std::uint64_t offset) const {
    std::size_t line = 0;
    // A linear scan over the line starts; an offset beyond the last data line gives
    // line_starts.size().
    while (line < line_starts.size() && line_starts[line] < offset) {
      ++line;
    }
    return line;
  }

  static constexpr std::uint8_t DATA_BYTES = 21;
  std::string text;
  std::vector<std::uint64_t> line_starts;
  Bytes data;
};

TEST(SegmentReader, TakesTheSegmentThatBeginsWhereTheReaderStands) {
  const SampleFile sample;
  const Bytes file = to_bytes(sample.text);
  const ByteSource source = ByteSource::from_memory(file);
  ASSERT_TRUE(SegmentReader::worthwhile(source, {2, SEGMENT}));
  SegmentReader reader(source, LineEnds::text, {2, SEGMENT});

  // Every segment after the first, taken in turn with the chain the reader would have there.
  for (std::uint64_t boundary = SEGMENT; boundary + SEGMENT < file.size(); boundary += SEGMENT) {
    const std::size_t first = sample.first_line_from(boundary);
    const std::size_t next = sample.first_line_from(boundary + SEGMENT);
    // Asked from the first line that starts at or after `boundary`, boundary_after must give the
    // end of that segment.
    EXPECT_EQ(reader.boundary_after(sample.line_starts[first]), boundary + SEGMENT);

    Bytes taken;
    DataSink sink(taken);
    // The chain's size is the data of all lines before `first`, so it leads exactly to the address
    // of the segment's first line.
    AddressChain chain{LOAD_ADDRESS, static_cast<std::uint32_t>(first * SampleFile::DATA_BYTES)};
    // The reader must stop at the first line that starts at or after the next boundary and return
    // where it stands.
    EXPECT_EQ(reader.take(sample.line_starts[first], chain, sink), sample.line_starts[next]);
    // taken is compared only after the sink is flushed.
    sink.flush();
    // The chain must now count the data up to the end of the last line taken.
    EXPECT_EQ(chain.size, next * SampleFile::DATA_BYTES);
    const auto from = static_cast<std::ptrdiff_t>(first * SampleFile::DATA_BYTES);
    const auto to = static_cast<std::ptrdiff_t>(next * SampleFile::DATA_BYTES);
    EXPECT_EQ(taken, Bytes(sample.data.begin() + from, sample.data.begin() + to)) << boundary;
  }
}

// Each case gives take something it must refuse. The reader must return the given position, pass
// no data and leave the chain's size as it was.
TEST(SegmentReader, LeavesWhatItCannotTakeToTheReader) {
  const SampleFile sample;
  const Bytes file = to_bytes(sample.text);
  const ByteSource source = ByteSource::from_memory(file);
  // The lines checked here start in the third segment, from 2 * SEGMENT on.
  const std::size_t first = sample.first_line_from(2 * SEGMENT);
  const std::uint64_t at = sample.line_starts[first];
  const auto size_before = static_cast<std::uint32_t>(first * SampleFile::DATA_BYTES);

  struct Case {
    const char* what;
    std::uint64_t position;
    AddressChain chain;
  };
  const Case cases[] = {
      {"a chain that does not lead to the segment's first address", at,
       AddressChain{LOAD_ADDRESS, size_before + 1}},
      {"a chain without a load address", at, AddressChain{NO_LOAD_ADDRESS, size_before}},
      {"a position that is not the segment's first line", at + 1,
       AddressChain{LOAD_ADDRESS, size_before}},
      {"the first segment, which holds the header", 0, AddressChain{}},
  };
  for (const Case& c : cases) {
    SegmentReader reader(source, LineEnds::text, {2, SEGMENT});
    Bytes taken;
    DataSink sink(taken);
    AddressChain chain = c.chain;
    EXPECT_EQ(reader.take(c.position, chain, sink), c.position) << c.what;
    sink.flush();
    EXPECT_TRUE(taken.empty()) << c.what;
    EXPECT_EQ(chain.size, c.chain.size) << c.what;
  }
}

TEST(SegmentReader, SmallOrUnseekableSourcesAreNotWorthHelpers) {
  // One byte under two segments is refused, and exactly two segments with the same settings is
  // accepted; a first setting of 1 refuses even the large source.
  const Bytes small(2 * SEGMENT - 1, 'x');
  EXPECT_FALSE(SegmentReader::worthwhile(ByteSource::from_memory(small), {4, SEGMENT}));
  const Bytes large(2 * SEGMENT, 'x');
  EXPECT_TRUE(SegmentReader::worthwhile(ByteSource::from_memory(large), {4, SEGMENT}));
  EXPECT_FALSE(SegmentReader::worthwhile(ByteSource::from_memory(large), {1, SEGMENT}));
  EXPECT_FALSE(SegmentReader::worthwhile(ByteSource::open_file("/dev/zero"), {4, SEGMENT}));
}

}  // namespace
}  // namespace travlok
