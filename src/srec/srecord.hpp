// One Motorola S-record line: address widths, reading and writing a line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/file_io.hpp"
#include "common/image.hpp"
#include "srec/hex.hpp"

namespace travlok {

inline constexpr std::size_t SRECORD_DATA_CAPACITY = 64;
// Longest line that is read as one record, line end included; the rest is the next line.
inline constexpr std::size_t MAX_LINE_LENGTH = 99;

// One record as read from a line.
struct SRecord {
  char type = '0';               // '0' to '9'
  std::uint8_t data_length = 0;  // valid bytes in `bytes`
  std::uint32_t address = 0;     // bytes above the type's address width are 0
  std::array<std::uint8_t, SRECORD_DATA_CAPACITY> bytes{};
};

// How the characters of a line source reach the line reader.
enum class LineEnds {
  binary,  // bytes as stored
  text,    // a CR LF pair reads as one LF (a lone CR stays); a byte 0x1A ends the input
};

// Where read_srecord takes its lines from: an open file or bytes in memory (through ByteSource),
// read either as stored or as text.
//
// In binary mode the source's position() after a line is exactly the start of the next line, so
// that a caller can copy the rest of a file byte for byte. In text mode the position is only
// meaningful to the image reader's fast path, which parses ordinary lines straight from the
// source's buffer and leaves everything unusual to read_line.
class LineInput {
 public:
  LineInput(ByteSource& source, LineEnds mode) : source_(source), mode_(mode) {}

  // Reads one line of at most `MAX_LINE_LENGTH` characters (after text translation) into `line`:
  // up to and including its LF, or its first 99 characters, or the rest of the input. Returns the
  // number of characters stored; 0 means nothing could be read (end of input, or a read error:
  // see source().failed()).
  std::size_t read_line(char (&line)[MAX_LINE_LENGTH]);

  ByteSource& source() { return source_; }
  LineEnds mode() const { return mode_; }
  // True once a byte 0x1A has ended a text-mode input; nothing more is read after it.
  bool ended() const { return ended_; }

 private:
  std::size_t read_binary_line(char (&line)[MAX_LINE_LENGTH]);
  std::size_t read_text_line(char (&line)[MAX_LINE_LENGTH]);

  ByteSource& source_;
  LineEnds mode_;
  bool ended_ = false;
};

// Address field width in bytes of a record type: 2, 3 or 4.
std::uint8_t address_width(char type);

// Reads and checks one line. Leaves `input` at the start of the next line. Every failure ends
// the command with its message: "Unexpected end of file" or "Could not read from source file"
// when no character could be read, then "S-record format mismatch", "Hexadecimal digit expected"
// and "S-record checksum mismatch" in the order the line is parsed.
void read_srecord(SRecord& record, LineInput& input);

// Appends one record line, CR LF included, to `out`. `data` is not read when `data_length` is 0.
// The caller keeps the line within MAX_LINE_LENGTH characters.
void write_srecord(char type, std::uint8_t data_length, std::uint32_t address,
                   const std::uint8_t* data, Bytes& out);

}  // namespace travlok
