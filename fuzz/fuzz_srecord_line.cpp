// The single-line reader, in both line-end modes, line after line until the input fails.
#include "fuzz_support.hpp"
#include "srec/srecord.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_standard_output();
  for (const auto mode : {travlok::LineEnds::binary, travlok::LineEnds::text}) {
    auto source = travlok::ByteSource::from_memory({data, size});
    travlok::LineInput input(source, mode);
    travlok::SRecord record;
    try {
      for (;;) {
        travlok::read_srecord(record, input);
        if (record.data_length > 45 || source.position() > size) {
          __builtin_trap();
        }
      }
    } catch (const travlok::FatalError&) {
    }
  }
  return 0;
}
