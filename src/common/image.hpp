// The in-memory image that every command works on.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/os_file.hpp"

namespace travlok {

// Buffers of at least this many bytes are taken from the system in whole huge pages (see
// os::allocate_large); smaller ones come from the heap.
inline constexpr std::size_t LARGE_BUFFER = std::size_t{128} << 10;

// An allocator that leaves new elements of trivial types uninitialised instead of clearing
// them, for buffers that are written in full before they are read: a large resize then costs
// neither the clearing nor the memory of pages that are never written. Large buffers come from
// os::allocate_large.
template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;

  T* allocate(std::size_t count) {
    if (count < LARGE_BUFFER / sizeof(T)) {
      return std::allocator<T>::allocate(count);
    }
    if (count > SIZE_MAX / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    void* const start = os::allocate_large(count * sizeof(T));
    if (start == nullptr) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(start);
  }
  void deallocate(T* start, std::size_t count) noexcept {
    if (count < LARGE_BUFFER / sizeof(T)) {
      std::allocator<T>::deallocate(start, count);
    } else {
      os::free_large(start, count * sizeof(T));
    }
  }

  template <typename U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
// GCC 12 warns about copies of ranges it cannot prove non-empty, once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
};

// A byte buffer. Bytes(n) and resize(n) leave the new bytes undefined (Bytes(n, 0) clears them).
using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Gives back the memory behind the first `end` bytes of `buffer`, in whole huge pages, for a
// buffer that is worked through from front to back and whose front is done with: those bytes
// are lost, and the buffer keeps its size.
inline void release_front(Bytes& buffer, std::size_t end) {
  if (buffer.capacity() >= LARGE_BUFFER) {
    os::release_large(buffer.data(), std::min(end, buffer.size()));
  }
}

// A stored name is at most this long (one length byte in the binary header).
inline constexpr std::size_t NAME_CAPACITY = 255;

// One image: a name, a load address, an entry address and its bytes.
// The image size is data.size(); it always fits in 32 bits.
struct ImageRecord {
  std::array<std::uint8_t, NAME_CAPACITY> name{};
  std::uint8_t name_length = 0;
  std::uint32_t load_address = 0;
  std::uint32_t entry_address = 0;
  Bytes data;
};

// The stored name as raw bytes.
inline std::span<const std::uint8_t> name_bytes(const ImageRecord& image) {
  return {image.name.data(), image.name_length};
}

// Stores the first min(size, 255) bytes of `name`.
void set_name(ImageRecord& image, std::span<const std::uint8_t> name);
void set_name(ImageRecord& image, std::string_view name);

// Size of the image data as the 32-bit count that the file formats store.
inline std::uint32_t image_size(const ImageRecord& image) {
  return static_cast<std::uint32_t>(image.data.size());
}

// Returns a buffer of `size` bytes whose content is undefined (it is to be overwritten), or ends
// with `failure_message` when the memory cannot be had. Pages that are never written cost no
// memory.
Bytes allocate_bytes(std::size_t size, std::string_view failure_message);

// Reserves room for `capacity` bytes without touching it (untouched pages cost no memory), or
// ends with `failure_message`.
void reserve_bytes(Bytes& buffer, std::size_t capacity, std::string_view failure_message);

}  // namespace travlok
