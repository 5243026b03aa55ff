#include "srec/srecord_image.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/chunk_writer.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "lzrw/payload.hpp"

namespace travlok {

namespace {

// ---------------------------------------------------------------------------------------------
// Reading

// A digit pair looked up as one 16-bit index (first character in the low byte): the byte's value,
// or INVALID_PAIR set when either character is not a hexadecimal digit.
constexpr std::uint16_t INVALID_PAIR = 0x100;

constexpr std::array<std::uint16_t, 65536> make_pair_values() {
  std::array<std::uint16_t, 65536> values{};
  for (unsigned index = 0; index < values.size(); ++index) {
    const std::uint8_t high = detail::HEX_DIGIT_VALUES[index & 0xFF];
    const std::uint8_t low = detail::HEX_DIGIT_VALUES[index >> 8];
    values[index] = (high | low) > 15 ? INVALID_PAIR : static_cast<std::uint16_t>(high << 4 | low);
  }
  return values;
}

// Built when the program starts: too large for every compiler's constant evaluation.
const std::array<std::uint16_t, 65536> PAIR_VALUES = make_pair_values();

inline std::uint16_t pair_value(const std::uint8_t* digits) {
  return PAIR_VALUES[static_cast<unsigned>(digits[0]) | static_cast<unsigned>(digits[1]) << 8];
}

// Data bytes collected from the lines, handed to the image's buffer in large pieces.
class DataSink {
 public:
  explicit DataSink(Bytes& data) : data_(data) {}

  // Room for one line's data bytes; commit() makes them part of the data.
  std::uint8_t* room() {
    if (used_ + SRECORD_DATA_CAPACITY > pending_.size()) {
      flush();
    }
    return pending_.data() + used_;
  }
  void commit(std::size_t count) { used_ += count; }

  void flush() {
    data_.insert(data_.end(), pending_.begin(), pending_.begin() + used_);
    used_ = 0;
  }

 private:
  Bytes& data_;
  std::array<std::uint8_t, 32768> pending_;
  std::size_t used_ = 0;
};

// What the reader knows between lines.
struct ReadState {
  ImageRecord& image;
  DataSink sink;
  std::uint32_t size = 0;  // data bytes so far, modulo 2^32 as the address check counts them

  // The contiguity rule. The first data record sets the load address; while it is still
  // NO_LOAD_ADDRESS (a first record at 0xFFFFFFFF), the next record sets it again.
  bool accepts_address(std::uint32_t address) {
    if (image.load_address == NO_LOAD_ADDRESS) {
      image.load_address = address;
      return true;
    }
    return address == image.load_address + size;
  }
};

// Decodes `pairs` digit pairs at `digits` into bytes; false when any character is not a
// hexadecimal digit. Reads nothing beyond the 2 * `pairs` characters.
bool decode_hex_pairs(const std::uint8_t* digits, std::size_t pairs, std::uint8_t* bytes) {
  std::size_t done = 0;
#if defined(__SSE2__)
  // Sixteen digits at a time; a final block that would run past the digits is taken from their
  // end instead, overlapping the block before it.
  const std::size_t characters = 2 * pairs;
  if (characters >= 16) {
    const __m128i zero_char = _mm_set1_epi8('0');
    const __m128i lower_a = _mm_set1_epi8('a');
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i five = _mm_set1_epi8(5);
    const __m128i ten = _mm_set1_epi8(10);
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    int valid = 0xFFFF;
    for (std::size_t at = 0;;) {
      const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + at));
      const __m128i decimal = _mm_sub_epi8(text, zero_char);
      const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, nine), decimal);
      const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, case_bit), lower_a);
      const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, five), letter);
      valid &= _mm_movemask_epi8(_mm_or_si128(is_decimal, is_letter));
      const __m128i nibbles = _mm_or_si128(_mm_and_si128(is_decimal, decimal),
                                           _mm_and_si128(is_letter, _mm_add_epi8(letter, ten)));
      // Each 16-bit lane holds a pair: the high digit in its low byte.
      const __m128i values = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, low_byte), 4),
                                          _mm_srli_epi16(nibbles, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + at / 2),
                       _mm_packus_epi16(values, values));
      if (at + 16 == characters) {
        break;
      }
      at = std::min(at + 16, characters - 16);
    }
    return valid == 0xFFFF;
  }
#endif
  unsigned invalid = 0;
  for (; done < pairs; ++done) {
    const std::uint16_t value = pair_value(digits + 2 * done);
    invalid |= value;
    bytes[done] = static_cast<std::uint8_t>(value);
  }
  return (invalid & INVALID_PAIR) == 0;
}

// Sum of the first `count` bytes at `bytes`, whose buffer has room for 16 more.
unsigned sum_of_bytes(std::uint8_t* bytes, std::size_t count) {
#if defined(__SSE2__)
  std::memset(bytes + count, 0, 16);
  __m128i total = _mm_setzero_si128();
  for (std::size_t at = 0; at < count; at += 16) {
    total = _mm_add_epi64(
        total, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)),
                            _mm_setzero_si128()));
  }
  return static_cast<unsigned>(_mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4));
#else
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += bytes[i];
  }
  return sum;
#endif
}

// Parses the ordinary data line at `line` (type '1' to '3', digits only, then LF or CR LF,
// within MAX_LINE_LENGTH characters as `mode` counts them) and decodes its data to `out`.
// Returns the line's length in bytes, or 0 when the line is anything else (malformed, unusual,
// or not wholly inside [line, end)); such a line is left to the exact rules.
std::size_t parse_ordinary_line(const std::uint8_t* line, const std::uint8_t* end, LineEnds mode,
                                std::uint32_t& address, std::uint8_t* out,
                                std::uint8_t& data_length) {
  if (end - line < 4 || line[0] != 'S') {
    return 0;
  }
  const unsigned type = static_cast<unsigned>(line[1]) - '1';
  const std::uint16_t count = pair_value(line + 2);
  if (type > 2 || count == INVALID_PAIR) {
    return 0;
  }
  const unsigned width = type + 2;
  if (count < width + 1) {
    return 0;
  }
  // Digits run up to `checked`: count, address, data, checksum.
  const std::size_t checked = 4 + 2 * std::size_t{count};
  if (static_cast<std::size_t>(end - line) < checked + 1) {
    return 0;
  }
  std::size_t length = 0;
  std::size_t characters = 0;
  if (line[checked] == '\n') {
    length = characters = checked + 1;
  } else if (line[checked] == '\r' && static_cast<std::size_t>(end - line) >= checked + 2 &&
             line[checked + 1] == '\n') {
    length = checked + 2;
    characters = mode == LineEnds::text ? checked + 1 : checked + 2;
  } else {
    return 0;
  }
  if (characters > MAX_LINE_LENGTH) {
    return 0;
  }

  // Within 99 characters a line holds at most 47 pairs (45 data bytes). `decoded` has room for
  // them and for a block of zeros behind them, so that it can be summed and copied in whole
  // 16-byte blocks; `out` has room for a record's data capacity.
  const std::size_t pairs = std::size_t{count} + 1;
  alignas(16) std::uint8_t decoded[SRECORD_DATA_CAPACITY + 16];
  if (!decode_hex_pairs(line + 2, pairs, decoded)) {
    return 0;
  }
  // The count, the address, the data and the checksum add up to 0xFF in a valid line.
  if ((sum_of_bytes(decoded, pairs) & 0xFF) != 0xFF) {
    return 0;
  }
  std::uint32_t value = 0;
  for (unsigned i = 1; i <= width; ++i) {
    value = value << 8 | decoded[i];
  }
  const unsigned bytes = count - width - 1;
  // A fixed-size copy of every byte a line can carry; only `bytes` of them are committed.
  static_assert(1 + 4 + 48 <= sizeof decoded && 48 <= SRECORD_DATA_CAPACITY);
  std::memcpy(out, decoded + 1 + width, 48);
  address = value;
  data_length = static_cast<std::uint8_t>(bytes);
  return length;
}

// Takes as many ordinary data lines as follow straight from the source's buffer. Stops before
// the first line that needs the exact rules, including one whose address breaks the contiguity.
void read_ordinary_lines(LineInput& input, ReadState& state) {
  if (input.ended()) {
    return;
  }
  ByteSource& source = input.source();
  for (;;) {
    const auto window = source.peek(std::size_t{64} << 10);
    const std::uint8_t* const start = window.data();
    const std::uint8_t* const end = start + window.size();
    const std::uint8_t* line = start;
    for (;;) {
      std::uint32_t address = 0;
      std::uint8_t data_length = 0;
      std::uint8_t* out = state.sink.room();
      const std::size_t length =
          parse_ordinary_line(line, end, input.mode(), address, out, data_length);
      if (length == 0 || !state.accepts_address(address)) {
        break;
      }
      state.sink.commit(data_length);
      state.size += data_length;
      line += length;
    }
    source.consume(static_cast<std::size_t>(line - start));
    // A line cut by the edge of the window is tried again on the next window; a line that fails
    // at the start of a window is not ordinary (or the input ends within it).
    if (line == start) {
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

// Formats one type-'3' line of `count` (1 to 21) bytes; the same line write_srecord makes.
char* format_data_line(char* cursor, std::uint32_t address, const std::uint8_t* data,
                       std::size_t count) {
  const auto record_count = static_cast<std::uint8_t>(4 + count + 1);
  *cursor++ = 'S';
  *cursor++ = '3';
  cursor = put_hex(cursor, record_count);
  unsigned sum = record_count;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(address >> shift);
    cursor = put_hex(cursor, byte);
    sum += byte;
  }
  for (std::size_t i = 0; i < count; ++i) {
    cursor = put_hex(cursor, data[i]);
    sum += data[i];
  }
  cursor = put_hex(cursor, static_cast<std::uint8_t>(0xFF - (sum & 0xFF)));
  *cursor++ = '\r';
  *cursor++ = '\n';
  return cursor;
}

// Writes the data lines for `data`, the first at `address`.
void write_data_lines(OutputFile& out, const Bytes& data, std::uint32_t address) {
  const std::size_t line_count = (data.size() + DATA_BYTES_PER_LINE - 1) / DATA_BYTES_PER_LINE;
  const std::size_t chunk_count = (line_count + LINES_PER_CHUNK - 1) / LINES_PER_CHUNK;
  write_chunks(out, chunk_count, [&](std::size_t index, Bytes& chunk) {
    const std::size_t first_byte = index * LINES_PER_CHUNK * DATA_BYTES_PER_LINE;
    const std::size_t chunk_bytes =
        std::min(data.size() - first_byte, LINES_PER_CHUNK * DATA_BYTES_PER_LINE);
    const std::size_t lines = (chunk_bytes + DATA_BYTES_PER_LINE - 1) / DATA_BYTES_PER_LINE;
    if (chunk.size() < lines * DATA_LINE_LENGTH) {
      chunk = allocate_bytes(lines * DATA_LINE_LENGTH, MSG_NO_MEMORY_FOR_DESTINATION);
    }
    auto* const start = reinterpret_cast<char*>(chunk.data());
    char* cursor = start;
    auto line_address = static_cast<std::uint32_t>(address + first_byte);
    for (std::size_t done = 0; done < chunk_bytes;) {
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

  image.load_address = NO_LOAD_ADDRESS;
  ReadState state{image, DataSink(image.data)};
  for (;;) {
    read_ordinary_lines(input, state);
    read_srecord(record, input);
    if (record.type == '7' || record.type == '8' || record.type == '9') {
      break;
    }
    if (record.type != '1' && record.type != '2' && record.type != '3') {
      fatal_error(MSG_UNEXPECTED_SRECORD_TYPE);
    }
    if (!state.accepts_address(record.address)) {
      fatal_error(MSG_CONTINUOUS_ADDRESSES_EXPECTED);
    }
    std::memcpy(state.sink.room(), record.bytes.data(), record.data_length);
    state.sink.commit(record.data_length);
    state.size += record.data_length;
  }
  state.sink.flush();
  if (state.size == 0) {
    fatal_error(MSG_NO_DATA);
  }
  input.source().close();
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
