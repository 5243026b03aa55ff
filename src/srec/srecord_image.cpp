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

// Writes the data lines for `data`, the first at `address`.
void write_data_lines(OutputFile& out, const Bytes& data, std::uint32_t address) {
  const std::size_t line_count = (data.size() + DATA_BYTES_PER_LINE - 1) / DATA_BYTES_PER_LINE;
  Bytes chunk = allocate_bytes(std::min(line_count, LINES_PER_CHUNK) * DATA_LINE_LENGTH,
                               MSG_NO_MEMORY_FOR_DESTINATION);
  auto* const start = reinterpret_cast<char*>(chunk.data());
  for (std::size_t done = 0; done < data.size();) {
    char* cursor = start;
    for (std::size_t lines = 0; lines < LINES_PER_CHUNK && done < data.size(); ++lines) {
      const std::size_t count = std::min(data.size() - done, DATA_BYTES_PER_LINE);
      cursor = format_line('3', 4, static_cast<std::uint32_t>(address + done), data.data() + done,
                           count, cursor);
      done += count;
    }
    out.write(
        std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(cursor - start)));
  }
}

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
  if (compress) {
    compress_payload(image);
  }
  write_data_lines(out, image.data, image.load_address);
  line.clear();
  write_srecord('7', 0, image.entry_address, nullptr, line);
  out.write(line);
  out.commit();
  Bytes().swap(image.data);
}

}  // namespace travlok
