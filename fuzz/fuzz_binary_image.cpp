// The binary image reader on arbitrary file contents.
#include "binimage/binary_image.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_standard_output();
  auto source = travlok::ByteSource::from_memory({data, size});
  travlok::ImageRecord image;
  try {
    travlok::read_binary_image(source, "fuzz", image);
  } catch (const travlok::FatalError&) {
  }
  return 0;
}
