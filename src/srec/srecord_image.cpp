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

// Formats the data lines as their bytes arrive, into chunks of LINES_PER_CHUNK lines: from a
// whole buffer, or from a payload as it is being compressed.
class LineWriter final : public StreamDrain {
 public:
  // The lines start at `start` in the file, the first one for `address`, and hold at most
  // `most_bytes` bytes, which sizes the chunk buffer of a small image.
  LineWriter(OutputFile& out, std::uint64_t start, std::uint32_t address, std::uint64_t most_bytes)
      : out_(out),
        start_(start),
        first_address_(address),
        address_(address),
        chunk_lines_(static_cast<std::size_t>(std::clamp<std::uint64_t>(
            (most_bytes + DATA_BYTES_PER_LINE - 1) / DATA_BYTES_PER_LINE, 1, LINES_PER_CHUNK))) {}

  void take(const std::uint8_t* bytes, std::size_t count) override {
    while (count != 0) {
      if (filled_ == 0 && count >= DATA_BYTES_PER_LINE) {
        put_line(bytes, DATA_BYTES_PER_LINE);
        bytes += DATA_BYTES_PER_LINE;
        count -= DATA_BYTES_PER_LINE;
        continue;
      }
      const std::size_t part = std::min(count, DATA_BYTES_PER_LINE - filled_);
      std::copy_n(bytes, part, line_.begin() + filled_);
      filled_ += part;
      bytes += part;
      count -= part;
      if (filled_ == DATA_BYTES_PER_LINE) {
        put_line(line_.data(), DATA_BYTES_PER_LINE);
        filled_ = 0;
      }
    }
  }

  void restart() override {
    used_ = 0;
    filled_ = 0;
    address_ = first_address_;
    out_.rewind(start_);
  }

  // Puts the last, shorter line and writes out the rest.
  void finish() {
    if (filled_ != 0) {
      put_line(line_.data(), filled_);
      filled_ = 0;
    }
    write_chunk();
  }

 private:
  void put_line(const std::uint8_t* bytes, std::size_t count) {
    if (chunk_.empty()) {
      chunk_ = allocate_bytes(chunk_lines_ * DATA_LINE_LENGTH, MSG_NO_MEMORY_FOR_DESTINATION);
    }
    char* const start = reinterpret_cast<char*>(chunk_.data());
    used_ = static_cast<std::size_t>(format_line('3', 4, address_, bytes, count, start + used_) -
                                     start);
    address_ += static_cast<std::uint32_t>(count);
    if (used_ > chunk_.size() - DATA_LINE_LENGTH) {
      write_chunk();
    }
  }
  void write_chunk() {
    if (used_ != 0) {
      out_.write(std::span<const std::uint8_t>(chunk_.data(), used_));
      used_ = 0;
    }
  }

  OutputFile& out_;
  std::uint64_t start_;
  std::uint32_t first_address_;
  std::uint32_t address_;
  std::size_t chunk_lines_;
  Bytes chunk_;
  std::size_t used_ = 0;
  std::array<std::uint8_t, DATA_BYTES_PER_LINE> line_{};
  std::size_t filled_ = 0;
};

}  // namespace

std::uint32_t read_srecord_records(LineInput& input, std::uint64_t data_capacity,
                                   ImageRecord& image) {
  image.data.clear();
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
    if (!input.ended()) {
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
  if (chain.size == 0) {
    fatal_error(MSG_NO_DATA);
  }
  input.source().close();
  image.load_address = chain.load_address;
  image.entry_address = record.address;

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
  write_srecord(
      '0', static_cast<std::uint8_t>(std::min<std::size_t>(image.name_length, HEADER_NAME_LIMIT)),
      0, image.name.data(), line);
  out.write(line);
  // A payload is compressed straight into the lines where they can still be written again
  // (a stream that turns out copied starts over); else it is compressed whole first.
  const bool stream = compress && out.rewritable();
  if (compress && !stream) {
    compress_payload(image);
  }
  LineWriter lines(
      out, line.size(), image.load_address,
      stream ? std::uint64_t{PAYLOAD_HEADER_SIZE} + image.data.size() + LZRW3A_MAX_OVERHEAD
             : image.data.size());
  if (stream) {
    stream_payload(image, lines);
  } else {
    lines.take(image.data.data(), image.data.size());
  }
  lines.finish();
  line.clear();
  write_srecord('7', 0, image.entry_address, nullptr, line);
  out.write(line);
  out.commit();
  Bytes().swap(image.data);
}

}  // namespace travlok
