#include "common/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>

#include "common/os_file.hpp"

namespace travlok {
namespace {

// Buffers cross between heap memory and system memory as they grow and shrink; each must be
// given back the way it was taken, with its content carried along.
TEST(Bytes, ContentSurvivesGrowthAcrossTheLargeBufferSize) {
  Bytes buffer;
  for (const std::size_t size :
       {std::size_t{1000}, LARGE_BUFFER - 1, LARGE_BUFFER, LARGE_BUFFER + 1, os::HUGE_PAGE_SIZE + 5,
        3 * os::HUGE_PAGE_SIZE}) {
    const std::size_t kept = buffer.size();
    buffer.resize(size);
    for (std::size_t i = kept; i < size; ++i) {
      buffer[i] = static_cast<std::uint8_t>(i * 7);
    }
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i * 7)) << "size " << size << " at " << i;
    }
  }
  buffer.resize(100);
  buffer.shrink_to_fit();  // back from system memory to the heap
  EXPECT_EQ(buffer[99], static_cast<std::uint8_t>(99 * 7));
}

TEST(LargeMemory, IsAlignedToAHugePageAndWritableToItsEnd) {
  for (const std::size_t size : {LARGE_BUFFER, os::HUGE_PAGE_SIZE, os::HUGE_PAGE_SIZE + 1}) {
    auto* const start = static_cast<std::uint8_t*>(os::allocate_large(size));
    ASSERT_NE(start, nullptr);
    std::iota(start, start + size, std::uint8_t{0});
    EXPECT_EQ(start[size - 1], static_cast<std::uint8_t>(size - 1));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % 4096, 0U);
#endif
    os::free_large(start, size);
  }
  EXPECT_EQ(os::allocate_large(SIZE_MAX - 10), nullptr);
}

TEST(LargeMemory, ABufferGivenBackIsNotHandedOutTwice) {
  void* const first = os::allocate_large(LARGE_BUFFER);
  os::free_large(first, LARGE_BUFFER);
  void* const second = os::allocate_large(LARGE_BUFFER);
  void* const third = os::allocate_large(LARGE_BUFFER);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(second, third);
  os::free_large(second, LARGE_BUFFER);
  os::free_large(third, LARGE_BUFFER);
}

}  // namespace
}  // namespace travlok
