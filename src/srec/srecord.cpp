#include "srec/srecord.hpp"

#include "common/error.hpp"

namespace travlok {

// Placeholder until the line codec lands.
std::size_t LineInput::read_line(char (&)[MAX_LINE_LENGTH]) {
  fatal_error("S-record reading is not available yet");
}
std::uint8_t hex_digit_value(char) { fatal_error("S-record reading is not available yet"); }
std::uint8_t parse_hex_byte(const char*) { fatal_error("S-record reading is not available yet"); }
void format_hex_byte(std::uint8_t, char*) {}
std::uint8_t address_width(char) { return 2; }
void read_srecord(SRecord&, LineInput&) { fatal_error("S-record reading is not available yet"); }
void write_srecord(char, std::uint8_t, std::uint32_t, const std::uint8_t*, Bytes&) {}

}  // namespace travlok
