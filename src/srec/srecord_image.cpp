/*
 * Reads an S-record image into an ImageRecord and writes one back out. Reading takes a type-'0'
 * header for the name, then type 1 to 3 data lines whose addresses must continue one another,
 * until a type 7 to 9 line gives the entry address. Most data lines go through the ordinary-line
 * fast path, and read_srecord handles whatever that path leaves. Data that starts with the payload
 * magic is then expanded. Writing emits the header, the data as type-'3' lines through LineWriter,
 * and a type-'7' line with the entry address, committing the file only at the end.
 */
#include "srec/srecord_image.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/unit_writer.hpp"
#include "lzrw/payload.hpp"
#include "srec/data_lines.hpp"

namespace travlok {

namespace {

// A type-'3' data line: "S3", count, 4 address bytes, up to 21 data bytes, checksum, CR LF.
constexpr std::size_t DATA_LINE_LENGTH = 4 + 2 * (4 + DATA_BYTES_PER_LINE + 1) + 2;
// Data lines are formatted into chunks of at least 128 KiB, which OutputFile writes straight out
// without copying them into its own buffer.
constexpr std::size_t LINES_PER_CHUNK =
    ((std::size_t{128} << 10) + DATA_LINE_LENGTH - 1) / DATA_LINE_LENGTH;

// Formats the data lines as their bytes arrive, the first for `address`.
class LineWriter final : public UnitWriter {
 public:
  LineWriter(OutputFile& out, std::uint64_t start, std::uint32_t address, std::uint64_t most_bytes)
      : UnitWriter(out, start, {DATA_BYTES_PER_LINE, DATA_LINE_LENGTH, LINES_PER_CHUNK},
                   most_bytes),
        first_address_(address),
        address_(address) {}

 private:
  std::uint8_t* encode(const std::uint8_t* bytes, std::size_t count,
                       std::uint8_t* destination) override {
    // Each unit becomes one whole line at address_, so 16 bytes at 0x1000 leave the next line to
    // begin at 0x1010.
    char* const end =
        format_line('3', 4, address_, bytes, count, reinterpret_cast<char*>(destination));
    address_ += static_cast<std::uint32_t>(count);
    return reinterpret_cast<std::uint8_t*>(end);
  }
  // When a streamed payload starts over, its lines are formatted again, so the addresses must
  // restart from the first one too.
  void start_over() override { address_ = first_address_; }

  std::uint32_t first_address_;
  std::uint32_t address_;
};

}  // namespace

std::uint32_t read_srecord_records(LineInput& input, std::uint64_t data_capacity,
                                   ImageRecord& image) {
  image.data.clear();
  // The clamp keeps the cast to size_t from wrapping where size_t is narrower than 64 bits.
  reserve_bytes(image.data,
                static_cast<std::size_t>(std::min<std::uint64_t>(
                    data_capacity, std::numeric_limits<std::size_t>::max())),
                MSG_NO_MEMORY_FOR_DESTINATION);

  SRecord record;
  read_srecord(record, input);
  if (record.type != '0') {
    fatal_error(MSG_HEADER_RECORD_EXPECTED);
  }
  set_name(image, std::span<const std::uint8_t>(record.bytes.data(), record.data_length));

  AddressChain chain;
  DataSink sink(image.data);
  for (;;) {
    // After a 0x1A has ended text input the fast path is skipped, and read_srecord then finds no
    // line and ends the command.
    if (!input.ended()) {
      // Consumes ordinary data lines straight from the source and stops at the first line it
      // leaves to read_srecord, such as a terminator or anything unusual.
      read_ordinary_lines(input.source(), input.mode(), chain, sink);
    }
    read_srecord(record, input);
    if (record.type == '7' || record.type == '8' || record.type == '9') {
      break;
    }
    if (record.type != '1' && record.type != '2' && record.type != '3') {
      fatal_error(MSG_UNEXPECTED_SRECORD_TYPE);
    }
    if (!chain.accepts(record.address)) {
      fatal_error(MSG_CONTINUOUS_ADDRESSES_EXPECTED);
    }
    std::memcpy(sink.room(), record.bytes.data(), record.data_length);
    sink.commit(record.data_length);
    chain.size += record.data_length;
  }
  sink.flush();
  // A file with a header and a terminator but no data bytes is rejected.
  if (chain.size == 0) {
    fatal_error(MSG_NO_DATA);
  }
  input.source().close();
  image.load_address = chain.load_address;
  // The terminator's address field is the entry point.
  image.entry_address = record.address;

  // Data beginning with the two payload magic bytes is a compressed payload, and expand_payload's
  // result is returned in place of 0.
  if (image.data.size() >= 2 && image.data[0] == PAYLOAD_MAGIC[0] &&
      image.data[1] == PAYLOAD_MAGIC[1]) {
    return expand_payload(image);
  }
  return 0;
}

std::uint32_t read_srecord_image(const std::string& path, ImageRecord& image) {
  ByteSource source = ByteSource::open_file(path);
  return read_srecord_image(source, path, image);
}

std::uint32_t read_srecord_image(ByteSource& source, const std::string& path, ImageRecord& image) {
  // Each data byte takes two hex digits, so half the file length bounds the data.
  const std::uint64_t capacity = source.length() / 2;
  image.data.clear();
  reserve_bytes(image.data,
                static_cast<std::size_t>(
                    std::min<std::uint64_t>(capacity, std::numeric_limits<std::size_t>::max())),
                MSG_NO_MEMORY_FOR_DESTINATION);
  std::printf("Reading S-record file %s\n", path.c_str());
  source.read_ahead();
  LineInput input(source, LineEnds::text);
  return read_srecord_records(input, capacity, image);
}

void write_srecord_image(const std::string& path, ImageRecord& image, bool compress) {
  std::printf(compress ? "Writing compressed SREC file %s\n" : "Writing SREC file %s\n",
              path.c_str());
  OutputFile out(path);

  Bytes line;
  // The header line has address 0 and carries the name, cut to HEADER_NAME_LIMIT bytes.
  write_srecord(
      '0', static_cast<std::uint8_t>(std::min<std::size_t>(image.name_length, HEADER_NAME_LIMIT)),
      0, image.name.data(), line);
  out.write(line);
  // A payload is compressed straight into the lines where they can still be written again
  // (a stream that turns out copied starts over); else it is compressed whole first.
  const bool stream = compress && out.rewritable();
  // Without a rewritable output, the image is compressed in memory first and then written like
  // plain data.
  if (compress && !stream) {
    compress_payload(image);
  }
  // Data lines begin right after the header line. The byte bound is the largest payload size when
  // streaming, else the data's exact size.
  LineWriter lines(out, line.size(), image.load_address,
                   stream ? max_payload_size(image_size(image)) : image.data.size());
  if (stream) {
    stream_payload(image, lines);
  } else {
    lines.take(image.data.data(), image.data.size());
  }
  lines.finish();
  line.clear();
  // The terminator carries no data, only the entry address in four bytes.
  write_srecord('7', 0, image.entry_address, nullptr, line);
  out.write(line);
  out.commit();
  // Swapping with an empty buffer releases the data's memory, not just its contents.
  Bytes().swap(image.data);
}

}  // namespace travlok
