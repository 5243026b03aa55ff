#include "common/image.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "common/error.hpp"
#include "common/os_file.hpp"

namespace travlok {

void set_name(ImageRecord& image, std::span<const std::uint8_t> name) {
  const std::size_t length = std::min(name.size(), NAME_CAPACITY);
  std::copy_n(name.begin(), length, image.name.begin());
  image.name_length = static_cast<std::uint8_t>(length);
}

void set_name(ImageRecord& image, std::string_view name) {
  set_name(image, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

namespace {

// Large image buffers are filled once from start to end; backing them with huge pages where the
// system offers them saves one page fault per 4 KiB.
void prefer_huge_pages(Bytes& buffer) {
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  if (buffer.capacity() < 2 * HUGE_PAGE) {
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (start + buffer.capacity()) & ~(HUGE_PAGE - 1);
  if (last > first) {
    os::prefer_huge_pages(buffer.data() + (first - start), last - first);
  }
}

}  // namespace

Bytes allocate_bytes(std::size_t size, std::string_view failure_message) {
  try {
    Bytes buffer;
    buffer.reserve(size);
    prefer_huge_pages(buffer);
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
    prefer_huge_pages(buffer);
  } catch (const std::bad_alloc&) {
    fatal_error(failure_message);
  } catch (const std::length_error&) {
    fatal_error(failure_message);
  }
}

}  // namespace travlok
