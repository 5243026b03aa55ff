// The decompressor on arbitrary streams with arbitrary destination capacities. The destination
// is exactly as large as its capacity, so any write past it is caught by AddressSanitizer.
#include "common/byte_order.hpp"
#include "common/image.hpp"
#include "fuzz_support.hpp"
#include "lzrw/lzrw3a.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::uint32_t capacity = (std::uint32_t{data[0]} << 8 | data[1]) * 4 % 70000;
  travlok::Bytes work(travlok::WORK_MEMORY_SIZE);
  // Copies keep the stream and the destination in their own heap blocks.
  travlok::Bytes stream(data + 2, data + size);
  travlok::Bytes destination(capacity);
  std::uint32_t length = 0;
  const bool ok = travlok::lzrw3a_decompress(work.data(), stream.data(),
                                             static_cast<std::uint32_t>(stream.size()),
                                             destination.data(), capacity, length);
  if (ok && (length > capacity || length > travlok::lzrw3a_max_expanded_size(
                                               static_cast<std::uint32_t>(stream.size())))) {
    __builtin_trap();
  }
  return 0;
}
