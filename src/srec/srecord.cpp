#include "srec/srecord.hpp"

#include <algorithm>
#include <cstring>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace travlok {

namespace {

constexpr std::uint8_t END_OF_TEXT = 0x1A;

}  // namespace

std::size_t LineInput::read_line(char (&line)[MAX_LINE_LENGTH]) {
  return mode_ == LineEnds::binary ? read_binary_line(line) : read_text_line(line);
}

std::size_t LineInput::read_binary_line(char (&line)[MAX_LINE_LENGTH]) {
  const auto window = source_.peek(MAX_LINE_LENGTH);
  if (window.empty()) {
    return 0;
  }
  const std::size_t limit = std::min(window.size(), MAX_LINE_LENGTH);
  const auto* line_feed = static_cast<const std::uint8_t*>(std::memchr(window.data(), '\n', limit));
  const std::size_t count =
      line_feed != nullptr ? static_cast<std::size_t>(line_feed - window.data()) + 1 : limit;
  std::memcpy(line, window.data(), count);
  source_.consume(count);
  return count;
}

std::size_t LineInput::read_text_line(char (&line)[MAX_LINE_LENGTH]) {
  if (ended_) {
    return 0;
  }
  // A character takes at most two bytes (CR LF), and one byte more shows whether a CR that ends
  // the longest line is followed by LF, so a CR at the edge of the window is never misread.
  const auto window = source_.peek(2 * MAX_LINE_LENGTH + 1);
  std::size_t used = 0;
  std::size_t stored = 0;
  while (stored < MAX_LINE_LENGTH && used < window.size()) {
    std::uint8_t byte = window[used];
    if (byte == END_OF_TEXT) {
      ended_ = true;
      break;
    }
    ++used;
    if (byte == '\r' && used < window.size() && window[used] == '\n') {
      byte = '\n';
      ++used;
    }
    line[stored++] = static_cast<char>(byte);
    if (byte == '\n') {
      break;
    }
  }
  source_.consume(used);
  return stored;
}

std::uint8_t address_width(char type) {
  switch (type) {
    case '2':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 2;
  }
}

void read_srecord(SRecord& record, LineInput& input) {
  char line[MAX_LINE_LENGTH];
  const std::size_t length = input.read_line(line);
  if (length == 0) {
    fatal_error(input.source().failed() ? MSG_COULD_NOT_READ_SOURCE : MSG_UNEXPECTED_END_OF_FILE);
  }
  if (length < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9') {
    fatal_error(MSG_SRECORD_FORMAT_MISMATCH);
  }
  record.type = line[1];

  // Past the characters read, the line has run out of digits: the pair fails like any other
  // non-digit, before the checksum is compared.
  std::size_t position = 2;
  const auto next_byte = [&] {
    const char digits[2] = {position < length ? line[position] : '\0',
                            position + 1 < length ? line[position + 1] : '\0'};
    position += 2;
    return parse_hex_byte(digits);
  };

  const std::uint8_t count = next_byte();
  std::uint8_t sum = count;
  const std::uint8_t width = address_width(record.type);
  record.address = 0;
  for (std::uint8_t i = 0; i < width; ++i) {
    const std::uint8_t byte = next_byte();
    record.address = record.address << 8 | byte;
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  record.data_length = static_cast<std::uint8_t>(count - width - 1);
  // A stored byte's digits lie within the 99 characters, so at most 45 bytes are ever stored.
  for (std::uint8_t i = 0; i < record.data_length; ++i) {
    const std::uint8_t byte = next_byte();
    record.bytes[i] = byte;
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  const std::uint8_t checksum = next_byte();
  if (sum + checksum != 0xFF) {
    fatal_error(MSG_SRECORD_CHECKSUM_MISMATCH);
  }
}

void write_srecord(char type, std::uint8_t data_length, std::uint32_t address,
                   const std::uint8_t* data, Bytes& out) {
  const std::size_t start = out.size();
  out.resize(start + 4 + 2 * (std::size_t{address_width(type)} + data_length + 1) + 2);
  format_line(type, address_width(type), address, data, data_length,
              reinterpret_cast<char*>(out.data() + start));
}

}  // namespace travlok
