// The S-record image reader on arbitrary file contents, read as text.
#include "fuzz_support.hpp"
#include "srec/srecord_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_standard_output();
  auto source = travlok::ByteSource::from_memory({data, size});
  travlok::LineInput input(source, travlok::LineEnds::text);
  travlok::ImageRecord image;
  try {
    travlok::read_srecord_records(input, size / 2, image);
  } catch (const travlok::FatalError&) {
  }
  return 0;
}
