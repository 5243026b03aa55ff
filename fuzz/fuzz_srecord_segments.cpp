// A large S-record file read on helper threads, in small segments, must give exactly what reading
// it on one thread gives: the same image or the same message. The first input byte chooses the
// segment size and the number of helpers; the rest is the file.
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "srec/srecord_image.hpp"

namespace {

struct Outcome {
  std::string error;
  travlok::ImageRecord image;
  std::uint32_t result = 0;
};

Outcome read_with(const std::uint8_t* data, std::size_t size, travlok::ParallelReading parallel) {
  auto source = travlok::ByteSource::from_memory({data, size});
  travlok::LineInput input(source, travlok::LineEnds::text);
  Outcome outcome;
  try {
    outcome.result = travlok::read_srecord_records(input, size / 2, outcome.image, parallel);
  } catch (const travlok::FatalError& failure) {
    outcome.error = failure.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_standard_output();
  if (size < 1) {
    return 0;
  }
  const travlok::ParallelReading parallel{1U + data[0] % 3U, 101U + data[0] / 3U};
  const Outcome alone = read_with(data + 1, size - 1, {0, 0});
  const Outcome helped = read_with(data + 1, size - 1, parallel);
  const bool same = alone.error == helped.error &&
                    (!alone.error.empty() ||
                     (alone.result == helped.result && alone.image.data == helped.image.data &&
                      alone.image.load_address == helped.image.load_address &&
                      alone.image.entry_address == helped.image.entry_address &&
                      alone.image.name_length == helped.image.name_length &&
                      alone.image.name == helped.image.name));
  if (!same) {
    std::abort();
  }
  return 0;
}
