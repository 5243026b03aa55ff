// Payload expansion in both forms. The first byte picks the form; for the form with an expected
// size, the next four bytes give it.
#include "common/byte_order.hpp"
#include "fuzz_support.hpp"
#include "lzrw/payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) {
    return 0;
  }
  const bool with_expected_size = (data[0] & 1) != 0;
  const std::uint32_t expected_size = travlok::get_u32_be(data + 1) & 0x3FFFFF;
  travlok::ImageRecord image;
  image.data.assign(data + 5, data + size);
  try {
    if (with_expected_size) {
      travlok::expand_payload(image, expected_size);
      if (image.data.size() != expected_size) {
        __builtin_trap();
      }
    } else {
      travlok::expand_payload(image);
    }
  } catch (const travlok::FatalError&) {
  }
  return 0;
}
