#include "lzrw/payload.hpp"

#include "common/error.hpp"

namespace travlok {

// Placeholder until the payload lands.
void compress_payload(ImageRecord&) { fatal_error("Compression is not available yet"); }
std::uint32_t expand_payload(ImageRecord&) { fatal_error("Compression is not available yet"); }
std::uint32_t expand_payload(ImageRecord&, std::uint32_t) {
  fatal_error("Compression is not available yet");
}

}  // namespace travlok
