#include "srec/srecord_image.hpp"

#include "common/error.hpp"

namespace travlok {

// Placeholder until the S-record image reader and writer land.
std::uint32_t read_srecord_image(const std::string&, ImageRecord&) {
  fatal_error("S-record files are not available yet");
}
std::uint32_t read_srecord_records(LineInput&, std::uint64_t, ImageRecord&) {
  fatal_error("S-record files are not available yet");
}
void write_srecord_image(const std::string&, ImageRecord&, bool) {
  fatal_error("S-record files are not available yet");
}
void format_srecord_image(const ImageRecord&, Bytes&) {}

}  // namespace travlok
