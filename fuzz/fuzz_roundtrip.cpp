// Compression followed by expansion gives back the input, the stream stays within its bound, and
// a drain is handed the same stream.
#include <cstring>

#include "common/image.hpp"
#include "fuzz_support.hpp"
#include "lzrw/lzrw3a.hpp"

namespace {

// Keeps everything it is handed; restart clears it, so only the bytes of the last attempt remain.
struct CollectingDrain final : travlok::StreamDrain {
  void restart() override { taken.clear(); }
  void take(const std::uint8_t* bytes, std::size_t count) override {
    taken.insert(taken.end(), bytes, bytes + count);
  }
  travlok::Bytes taken;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  travlok::Bytes work(travlok::WORK_MEMORY_SIZE);
  travlok::Bytes source(data, data + size);
  travlok::Bytes stream(size + 4);
  std::uint32_t stream_length = 0;
  travlok::lzrw3a_compress(work.data(), source.data(), length, stream.data(), stream_length);
  // The stream may exceed the input by at most four bytes, and one whose first byte is zero may
  // not exceed it at all.
  if (stream_length > length + 4 || (stream[0] == 0 && stream_length > length)) {
    __builtin_trap();
  }
  stream.resize(stream_length);
  CollectingDrain drain;
  travlok::Bytes scratch(size + 4);
  std::uint32_t drained_length = 0;
  // The same input again, with the drain attached; the drain must receive exactly the stream
  // stored in the first call.
  travlok::lzrw3a_compress(work.data(), source.data(), length, scratch.data(), drained_length,
                           &drain);
  if (drained_length != stream_length || drain.taken != stream) {
    __builtin_trap();
  }
  travlok::Bytes plain(size);
  std::uint32_t plain_length = 0;
  // Expansion must succeed into a destination exactly the input's size; memcmp is skipped for
  // empty input, where data may be null.
  if (!travlok::lzrw3a_decompress(work.data(), stream.data(), stream_length, plain.data(), length,
                                  plain_length) ||
      plain_length != length || (size != 0 && std::memcmp(plain.data(), data, size) != 0)) {
    __builtin_trap();
  }
  return 0;
}
