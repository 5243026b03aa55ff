/*
 * Checks that get_u32_be reads four bytes most significant first, with each byte taken as
 * unsigned, and that put_u32_be and get_u32_be round-trip random values at an unaligned address.
 */
#include "common/byte_order.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::from_hex;

TEST(BigEndianNumbers, BytesAreTakenUnsigned) {
  EXPECT_EQ(get_u32_be(from_hex("FF FF FF FF").data()), 0xFFFFFFFFU);
  EXPECT_EQ(get_u32_be(from_hex("80 00 00 00").data()), 0x80000000U);
  EXPECT_EQ(get_u32_be(from_hex("00 80 00 00").data()), 0x00800000U);
  EXPECT_EQ(get_u32_be(from_hex("00 00 80 00").data()), 0x00008000U);
  EXPECT_EQ(get_u32_be(from_hex("00 00 00 80").data()), 0x00000080U);
  EXPECT_EQ(get_u32_be(from_hex("12 34 56 78").data()), 0x12345678U);

  std::mt19937 random(7);
  std::uint8_t stored[5] = {};
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t value = static_cast<std::uint32_t>(random());
    put_u32_be(stored + 1, value);  // unaligned on purpose
    ASSERT_EQ(get_u32_be(stored + 1), value);
    // The first stored byte must hold the top eight bits: 0x12345678 puts 0x12 at stored[1].
    ASSERT_EQ(stored[1], value >> 24);
  }
}

}  // namespace
}  // namespace travlok
