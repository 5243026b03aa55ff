/*
 * Cuts image names to NAME_CAPACITY bytes and turns failed buffer growth into a fatal error
 * carrying the caller's message. The name setters keep the length in one byte.
 */
#include "common/image.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "common/error.hpp"

namespace travlok {

void set_name(ImageRecord& image, std::span<const std::uint8_t> name) {
  // A 300-byte name keeps its first 255 bytes and stores 255, so the uint8_t cast never wraps.
  const std::size_t length = std::min(name.size(), NAME_CAPACITY);
  std::copy_n(name.begin(), length, image.name.begin());
  image.name_length = static_cast<std::uint8_t>(length);
}

void set_name(ImageRecord& image, std::string_view name) {
  set_name(image, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

Bytes allocate_bytes(std::size_t size, std::string_view failure_message) {
  try {
    Bytes buffer;
    // This catches both a size above max_size (length_error) and a failed allocation. A refused
    // huge mapping, or an overflowing size (bad_array_new_length derives from bad_alloc), lands in
    // the bad_alloc handler.
    buffer.resize(size);
    return buffer;
  } catch (const std::bad_alloc&) {
    fatal_error(failure_message);
  } catch (const std::length_error&) {
    fatal_error(failure_message);
  }
}

void reserve_bytes(Bytes& buffer, std::size_t capacity, std::string_view failure_message) {
  try {
    buffer.reserve(capacity);
  } catch (const std::bad_alloc&) {
    fatal_error(failure_message);
  } catch (const std::length_error&) {
    fatal_error(failure_message);
  }
}

}  // namespace travlok
