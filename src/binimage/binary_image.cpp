#include "binimage/binary_image.hpp"

#include "common/error.hpp"

namespace travlok {

// Placeholder until the binary image reader and writer land.
std::uint32_t read_binary_image(const std::string&, ImageRecord&) {
  fatal_error("Binary files are not available yet");
}
std::uint32_t read_binary_image(ByteSource&, const std::string&, ImageRecord&) {
  fatal_error("Binary files are not available yet");
}
void write_binary_image(const std::string&, ImageRecord&, bool) {
  fatal_error("Binary files are not available yet");
}

}  // namespace travlok
