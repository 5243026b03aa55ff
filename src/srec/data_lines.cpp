#include "srec/data_lines.hpp"

#include <array>
#include <cstring>

namespace travlok {

namespace {

static_assert(LINE_DECODE_ROOM <= SRECORD_DATA_CAPACITY,
              "a line's data is decoded into a record's room");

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
  const unsigned count_high = detail::HEX_DIGIT_VALUES[line[2]];
  const unsigned count_low = detail::HEX_DIGIT_VALUES[line[3]];
  if (type > 2 || (count_high | count_low) > 15) {
    return 0;
  }
  const unsigned count = count_high << 4 | count_low;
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

  // Within 99 characters a line holds at most LINE_MOST_PAIRS pairs. The decoder may read
  // LINE_DECODE_REACH characters whatever the line's length: a line near the end of the window
  // is decoded from a copy.
  const std::size_t pairs = std::size_t{count} + 1;
  const std::uint8_t* digits = line + 2;
  std::array<std::uint8_t, LINE_DECODE_REACH> copy;
  if (static_cast<std::size_t>(end - digits) < LINE_DECODE_REACH) {
    std::memcpy(copy.data(), digits, 2 * pairs);
    digits = copy.data();
  }
  if (!decode_line(digits, pairs, width, address, out)) {
    return 0;
  }
  data_length = static_cast<std::uint8_t>(count - width - 1);
  return length;
}

}  // namespace

void read_ordinary_lines(ByteSource& source, LineEnds mode, AddressChain& chain, DataSink& sink) {
  for (;;) {
    const auto window = source.peek(std::size_t{64} << 10);
    const std::uint8_t* const start = window.data();
    const std::uint8_t* const end = start + window.size();
    const std::uint8_t* line = start;
    while (line < end) {
      __builtin_prefetch(line + 512);
      std::uint32_t address = 0;
      std::uint8_t data_length = 0;
      std::uint8_t* out = sink.room();
      const std::size_t length = parse_ordinary_line(line, end, mode, address, out, data_length);
      if (length == 0 || !chain.accepts(address)) {
        break;
      }
      sink.commit(data_length);
      chain.size += data_length;
      line += length;
    }
    source.consume(static_cast<std::size_t>(line - start));
    // A line cut by the edge of the window is tried again on the next window; a line that fails
    // at the start of a window is not ordinary (or the input ends within it).
    if (line == start || line >= end) {
      return;
    }
  }
}

}  // namespace travlok
