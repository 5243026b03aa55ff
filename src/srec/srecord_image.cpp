#include "srec/srecord_image.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/chunk_writer.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "lzrw/payload.hpp"
#include "srec/data_lines.hpp"

namespace travlok {

namespace {

// ---------------------------------------------------------------------------------------------
// Reading

// Takes the ordinary data lines that follow, with the segments that `ahead` parsed where it can.
void read_data_lines(LineInput& input, AddressChain& chain, DataSink& sink, SegmentReader* ahead) {
  if (input.ended()) {
    return;
  }
  ByteSource& source = input.source();
  if (ahead == nullptr) {
    read_ordinary_lines(source, input.mode(), chain, sink);
    return;
  }
  for (;;) {
    const std::uint64_t position = source.position();
    const std::uint64_t taken_to = ahead->take(position, chain, sink);
    if (taken_to != position) {
      source.skip_to(taken_to);
      continue;
    }
    const std::uint64_t boundary = ahead->boundary_after(position);
    read_ordinary_lines(source, input.mode(), chain, sink, boundary);
    if (source.position() < boundary) {
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

// A type-'3' data line: "S3", count, 4 address bytes, up to 21 data bytes, checksum, CR LF.
constexpr std::size_t DATA_LINE_LENGTH = 4 + 2 * (4 + DATA_BYTES_PER_LINE + 1) + 2;
// Data lines are formatted into chunks of at least 1 MiB, which OutputFile writes straight out
// without copying them into its own buffer.
constexpr std::size_t LINES_PER_CHUNK =
    ((std::size_t{1} << 20) + DATA_LINE_LENGTH - 1) / DATA_LINE_LENGTH;

inline char* put_hex(char* cursor, std::uint8_t byte) {
  std::memcpy(cursor, detail::HEX_PAIRS[byte].data(), 2);
  return cursor + 2;
}

// "S3", the record count and the address of a type-'3' line of `count` data bytes; adds the
// count and address bytes to `sum`.
char* put_line_head(char* cursor, std::size_t count, std::uint32_t address, unsigned& sum) {
  const auto record_count = static_cast<std::uint8_t>(4 + count + 1);
  *cursor++ = 'S';
  *cursor++ = '3';
  cursor = put_hex(cursor, record_count);
  sum += record_count;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(address >> shift);
    cursor = put_hex(cursor, byte);
    sum += byte;
  }
  return cursor;
}

// The checksum of a line whose bytes add up to `sum`, and CR LF.
char* put_line_end(char* cursor, unsigned sum) {
  cursor = put_hex(cursor, static_cast<std::uint8_t>(0xFF - (sum & 0xFF)));
  *cursor++ = '\r';
  *cursor++ = '\n';
  return cursor;
}

// Formats one type-'3' line of `count` (1 to 21) bytes; the same line write_srecord makes.
char* format_data_line(char* cursor, std::uint32_t address, const std::uint8_t* data,
                       std::size_t count) {
  unsigned sum = 0;
  cursor = put_line_head(cursor, count, address, sum);
  for (std::size_t i = 0; i < count; ++i) {
    cursor = put_hex(cursor, data[i]);
    sum += data[i];
  }
  return put_line_end(cursor, sum);
}

#if defined(__SSE2__)
// Sixteen bytes as 32 upper-case hexadecimal digits.
inline void put_hex_sixteen(__m128i bytes, char* out) {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
  const __m128i low = _mm_and_si128(bytes, low_nibble);
  const auto digits = [](__m128i nibbles) {
    // '0' + n, and 7 more for the letters.
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
}

// format_data_line for a full line of DATA_BYTES_PER_LINE bytes, with 32 bytes readable at
// `data`. Writes up to 18 characters beyond the line's end, which the next line overwrites.
char* format_full_data_line(char* cursor, std::uint32_t address, const std::uint8_t* data) {
  // Loaded at KEEP_FIRST_FIVE: the five bytes 16 to 20 of a line, the rest cleared.
  alignas(16) static constexpr std::uint8_t KEEP_FIRST_FIVE[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i rest =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(KEEP_FIRST_FIVE)));
  const __m128i sums = _mm_add_epi64(_mm_sad_epu8(first, _mm_setzero_si128()),
                                     _mm_sad_epu8(rest, _mm_setzero_si128()));
  unsigned sum = static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
                 static_cast<unsigned>(_mm_extract_epi16(sums, 4));
  cursor = put_line_head(cursor, DATA_BYTES_PER_LINE, address, sum);
  put_hex_sixteen(first, cursor);
  put_hex_sixteen(rest, cursor + 32);
  return put_line_end(cursor + 2 * DATA_BYTES_PER_LINE, sum);
}
#endif

// Writes the data lines for `data`, the first at `address`.
void write_data_lines(OutputFile& out, const Bytes& data, std::uint32_t address) {
  const std::size_t line_count = (data.size() + DATA_BYTES_PER_LINE - 1) / DATA_BYTES_PER_LINE;
  const std::size_t chunk_count = (line_count + LINES_PER_CHUNK - 1) / LINES_PER_CHUNK;
  write_chunks(out, chunk_count, [&](std::size_t index, Bytes& chunk) {
    const std::size_t first_byte = index * LINES_PER_CHUNK * DATA_BYTES_PER_LINE;
    const std::size_t chunk_bytes =
        std::min(data.size() - first_byte, LINES_PER_CHUNK * DATA_BYTES_PER_LINE);
    const std::size_t lines = (chunk_bytes + DATA_BYTES_PER_LINE - 1) / DATA_BYTES_PER_LINE;
    // Room for the characters that a full line may write beyond its end.
    const std::size_t room = lines * DATA_LINE_LENGTH + 32;
    if (chunk.size() < room) {
      chunk = allocate_bytes(room, MSG_NO_MEMORY_FOR_DESTINATION);
    }
    auto* const start = reinterpret_cast<char*>(chunk.data());
    char* cursor = start;
    auto line_address = static_cast<std::uint32_t>(address + first_byte);
    std::size_t done = 0;
#if defined(__SSE2__)
    // Full lines while 32 bytes of data can be read from each.
    for (; done + DATA_BYTES_PER_LINE <= chunk_bytes && first_byte + done + 32 <= data.size();
         done += DATA_BYTES_PER_LINE) {
      cursor = format_full_data_line(cursor, line_address, data.data() + first_byte + done);
      line_address += static_cast<std::uint32_t>(DATA_BYTES_PER_LINE);
    }
#endif
    while (done < chunk_bytes) {
      const std::size_t count = std::min(chunk_bytes - done, DATA_BYTES_PER_LINE);
      cursor = format_data_line(cursor, line_address, data.data() + first_byte + done, count);
      line_address += static_cast<std::uint32_t>(count);
      done += count;
    }
    return static_cast<std::size_t>(cursor - start);
  });
}

}  // namespace

std::uint32_t read_srecord_records(LineInput& input, std::uint64_t data_capacity,
                                   ImageRecord& image, ParallelReading parallel) {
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

  std::optional<SegmentReader> ahead;
  if (SegmentReader::worthwhile(input.source(), parallel)) {
    ahead.emplace(input.source(), input.mode(), parallel);
  }
  AddressChain chain;
  DataSink sink(image.data);
  for (;;) {
    read_data_lines(input, chain, sink, ahead ? &*ahead : nullptr);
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
  // The helpers read through the source's descriptor: they stop before it closes.
  ahead.reset();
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
  const std::uint64_t capacity = source.length() / 2;
  image.data.clear();
  reserve_bytes(image.data,
                static_cast<std::size_t>(
                    std::min<std::uint64_t>(capacity, std::numeric_limits<std::size_t>::max())),
                MSG_NO_MEMORY_FOR_DESTINATION);
  std::printf("Reading S-record file %s\n", path.c_str());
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
