// Compression followed by expansion gives back the input, and the stream stays within its bound.
#include <cstring>

#include "common/image.hpp"
#include "fuzz_support.hpp"
#include "lzrw/lzrw3a.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  travlok::Bytes work(travlok::WORK_MEMORY_SIZE);
  travlok::Bytes source(data, data + size);
  travlok::Bytes stream(size + 4);
  std::uint32_t stream_length = 0;
  travlok::lzrw3a_compress(work.data(), source.data(), length, stream.data(), stream_length);
  if (stream_length > length + 4 || (stream[0] == 0 && stream_length > length)) {
    __builtin_trap();
  }
  stream.resize(stream_length);
  travlok::Bytes plain(size);
  std::uint32_t plain_length = 0;
  if (!travlok::lzrw3a_decompress(work.data(), stream.data(), stream_length, plain.data(), length,
                                  plain_length) ||
      plain_length != length || (size != 0 && std::memcmp(plain.data(), data, size) != 0)) {
    __builtin_trap();
  }
  return 0;
}
