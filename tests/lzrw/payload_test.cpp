/*
 * Tests the payload layer, which replaces an ImageRecord's data with a 36-byte header followed by
 * an lzrw3a stream, and the way back. compress_payload rewrites the record in place,
 * stream_payload hands the same bytes to a StreamDrain as they are made, and expand_payload turns
 * a payload back into the image. expand_payload takes the expected size from the header unless the
 * caller gives one. Failures are checked through their messages: damaged or wrongly sized
 * payloads, sizes that no stream of that length can reach, and memory running out in a child
 * process whose address space is limited.
 */
#include "lzrw/payload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/byte_order.hpp"
#include "generated_inputs.hpp"
#include "lzrw/lzrw3a.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::failure_message;
using testing::from_hex;
using testing::to_bytes;

// A fixed name and entry address, so each test varies only the data and the load address.
ImageRecord image_of(Bytes data, std::uint32_t load_address = 0x40000) {
  ImageRecord image;
  set_name(image, "kernel");
  image.load_address = load_address;
  image.entry_address = 0x1234;
  image.data = std::move(data);
  return image;
}

Bytes payload_of(const Bytes& data) {
  ImageRecord image = image_of(data);
  compress_payload(image);
  return image.data;
}

// The bare stream at its reported length, to compare with the part of a payload after the header.
Bytes stream_of(const Bytes& data) {
  Bytes work(WORK_MEMORY_SIZE);
  Bytes stream(data.size() + 4);
  std::uint32_t length = 0;
  lzrw3a_compress(work.data(), data.data(), static_cast<std::uint32_t>(data.size()), stream.data(),
                  length);
  stream.resize(length);
  return stream;
}

// Like a writer, drops everything taken so far on restart, so only the final stream remains.
struct PayloadCollector final : StreamDrain {
  void restart() override { taken.clear(); }
  void take(const std::uint8_t* bytes, std::size_t count) override {
    taken.insert(taken.end(), bytes, bytes + count);
  }
  Bytes taken;
};

// Handed over as it is made, the payload is the one made whole, header and all, also when the
// stream turns out copied after the first stretches were handed over.
TEST(PayloadStream, HandsOverThePayloadThatCompressPayloadMakes) {
  // Runs, then random bytes: a stream long enough to free whole pages behind what was handed over.
  Bytes runs_then_random = testing::byte_runs(std::size_t{1} << 20, 23);
  const Bytes random_tail = testing::random_bytes(std::size_t{3} << 20, 24);
  runs_then_random.insert(runs_then_random.end(), random_tail.begin(), random_tail.end());
  for (const Bytes& data : {Bytes{}, to_bytes("abcabcabcabc"), testing::text_bytes(3 << 20, 21),
                            testing::random_bytes(5 << 19, 22), runs_then_random}) {
    SCOPED_TRACE(data.size());
    // A load address near the top of the 32-bit range, so the header's address field wraps.
    const ImageRecord image = image_of(data, 0xFFFFFFF8);
    PayloadCollector collector;
    const std::uint32_t length = stream_payload(image, collector);
    ImageRecord whole = image;
    compress_payload(whole);
    const Bytes& expected = whole.data;
    EXPECT_EQ(collector.taken.size(), expected.size());
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(collector.taken == expected);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(image.data, data) << "the image is left as it was";
  }
}

TEST(PayloadCompress, WrapsTheStartStringIntoTheKnown44Bytes) {
  ImageRecord image = image_of(to_bytes("123456789012345678"), 0x40000);
  compress_payload(image);
  EXPECT_EQ(image.data, from_hex("50 5A 00 00 00 12 00 04 00 0A 00 12 D6 87"
                                 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                 "00 00 00 00 FF FF 7F 80"));
  EXPECT_EQ(image.load_address, 0x40000u);
  EXPECT_EQ(image.entry_address, 0x1234u);
  EXPECT_EQ(std::string(name_bytes(image).begin(), name_bytes(image).end()), "kernel");

  // The returned length is that of the payload that was read: 36 header bytes plus the 8-byte
  // stream.
  EXPECT_EQ(expand_payload(image), 44u);
  EXPECT_EQ(image.data, to_bytes("123456789012345678"));
}

TEST(PayloadCompress, FillsEveryHeaderFieldAndAppendsTheStream) {
  // The address field is the load address plus 10 modulo 2^32, in big-endian order; for example
  // 0xFFFFFFFA + 10 wraps to 4.
  const struct {
    const char* label;
    Bytes data;
    std::uint32_t load_address;
    Bytes address_field;
  } cases[] = {
      {"empty image", {}, 0, from_hex("00 00 00 0A")},
      {"incompressible image", testing::random_bytes(300, 1), 0x8000, from_hex("00 00 80 0A")},
      {"compressible image", testing::text_bytes(5000, 2), 0x12345678, from_hex("12 34 56 82")},
      {"load address wraps", Bytes(100, 0), 0xFFFFFFFA, from_hex("00 00 00 04")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImageRecord image = image_of(c.data, c.load_address);
    compress_payload(image);
    const Bytes& payload = image.data;
    const Bytes stream = stream_of(c.data);
    // The header is always 36 bytes; the payload is at most 40 bytes longer than the image because
    // a copied stream adds only 4.
    ASSERT_EQ(payload.size(), 36 + stream.size());
    ASSERT_LE(payload.size(), c.data.size() + 40);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 2), to_bytes("PZ"));
    // The image's own size, big-endian, right after the two magic bytes.
    EXPECT_EQ(get_u32_be(payload.data() + 2), c.data.size());
    EXPECT_EQ(Bytes(payload.begin() + 6, payload.begin() + 10), c.address_field);
    EXPECT_EQ(Bytes(payload.begin() + 10, payload.begin() + 14), from_hex("00 12 D6 87"));
    // The header ends with 22 zero bytes.
    EXPECT_EQ(Bytes(payload.begin() + 14, payload.begin() + 36), Bytes(22, 0));
    EXPECT_EQ(Bytes(payload.begin() + 36, payload.end()), stream);
  }
  // An image that does not compress is carried as a copied stream, 40 bytes longer.
  const Bytes random = testing::random_bytes(300, 1);
  const Bytes payload = payload_of(random);
  EXPECT_EQ(Bytes(payload.begin() + 36, payload.end()), [&] {
    Bytes copied = from_hex("01 00 00 00");
    copied.insert(copied.end(), random.begin(), random.end());
    return copied;
  }());
}

TEST(PayloadExpand, BothFormsGiveBackTheImageAndReturnThePayloadLength) {
  const Bytes images[] = {{},
                          to_bytes("x"),
                          testing::random_bytes(1000, 3),
                          testing::text_bytes(20000, 4),
                          testing::byte_runs(7000, 5),
                          Bytes(100000, 0)};
  for (const Bytes& data : images) {
    SCOPED_TRACE("image of " + std::to_string(data.size()) + " bytes");
    ImageRecord image = image_of(data);
    compress_payload(image);
    const Bytes payload = image.data;

    EXPECT_EQ(expand_payload(image), payload.size());
    EXPECT_EQ(image.data, data);
    EXPECT_EQ(image.load_address, 0x40000u);

    // A second expansion from the same payload, with the size given explicitly instead of read
    // from the header.
    image.data = payload;
    EXPECT_EQ(expand_payload(image, static_cast<std::uint32_t>(data.size())), payload.size());
    EXPECT_EQ(image.data, data);
  }
}

TEST(PayloadExpand, GivenSizeWinsOverTheHeaderWhichIsNotLookedAt) {
  const Bytes data = testing::text_bytes(3000, 6);
  ImageRecord image = image_of(data);
  compress_payload(image);
  image.data[0] = 'X';
  image.data[1] = 'Y';
  // Both the magic and the size field are overwritten, yet the given size still produces the
  // image.
  put_u32_be(image.data.data() + 2, 7);
  expand_payload(image, static_cast<std::uint32_t>(data.size()));
  EXPECT_EQ(image.data, data);
}

TEST(PayloadExpand, RefusesPayloadsThatDoNotExpandToTheExpectedSize) {
  const Bytes data = testing::text_bytes(3000, 7);
  const auto n = static_cast<std::uint32_t>(data.size());
  const Bytes payload = payload_of(data);
  // Builds a copy of the payload whose header size field, at offset 2, says size.
  const auto with_header_size = [&](std::uint32_t size) {
    Bytes changed = payload;
    put_u32_be(changed.data() + 2, size);
    return changed;
  };
  const auto cut = [](const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  };
  // 100 random bytes give a copied stream, whose output size is fixed by its length, so both 99
  // and 101 must be refused.
  const Bytes copied_payload = payload_of(testing::random_bytes(100, 8));

  const struct {
    const char* label;
    Bytes payload;
    std::optional<std::uint32_t> expected_size;  // none: taken from the header
  } cases[] = {
      {"one byte more than the stream gives", payload, n + 1},
      {"one byte less than the stream gives", payload, n - 1},
      {"header announces one byte more", with_header_size(n + 1), std::nullopt},
      {"header announces one byte less", with_header_size(n - 1), std::nullopt},
      {"copied stream one byte short", copied_payload, 101},
      {"copied stream one byte long", copied_payload, 99},
      {"stream cut short", cut(payload, payload.size() - 1), std::nullopt},
      {"stream cut to its flag bytes", cut(payload, 40), std::nullopt},
      {"39 bytes", cut(payload, 39), std::nullopt},
      {"36 bytes, given size 0", cut(payload, 36), 0},
      {"just the magic", to_bytes("PZ"), std::nullopt},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImageRecord image = image_of(c.payload);
    EXPECT_EQ(failure_message([&] {
                if (c.expected_size) {
                  expand_payload(image, *c.expected_size);
                } else {
                  expand_payload(image);
                }
              }),
              "Error while decompressing data");
  }
}

TEST(PayloadExpand, RefusesEveryTruncationOfAPayload) {
  // The stream has no end mark, so a cut between two items still decodes: only the expected
  // size tells that something is missing.
  for (const Bytes& data : {testing::text_bytes(700, 9), testing::random_bytes(200, 10)}) {
    const Bytes payload = payload_of(data);
    for (std::size_t length = 0; length < payload.size(); ++length) {
      ImageRecord image = image_of(Bytes(payload.begin(), payload.begin() + length));
      ASSERT_EQ(failure_message([&] { expand_payload(image); }), "Error while decompressing data")
          << "payload cut to " << length << " bytes";
    }
  }
}

// The message that ended `action` in a child whose address space may grow by only `headroom`
// bytes, so that larger allocations fail; "" when it completed.
std::string failure_with_memory_headroom(std::uint64_t headroom,
                                         const std::function<void()>& action) {
  const testing::ChildResult result = testing::run_in_child(action, {.memory_headroom = headroom});
  // The child exits with 0 when the action completed and with 1 when it ended in a failure.
  EXPECT_EQ(result.exit_status, result.failure.empty() ? 0 : 1);
  return result.failure;
}

// Why a child's address space cannot be limited here, or nullptr where it can.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* NO_ADDRESS_SPACE_LIMITS =
    "address space limits do not work under the sanitizer";  // it reserves terabytes up front
#elif defined(_WIN32)
constexpr const char* NO_ADDRESS_SPACE_LIMITS = "Windows has no address space limit for a process";
#else
constexpr const char* NO_ADDRESS_SPACE_LIMITS = nullptr;
#endif

// A 24-byte stream of nine copy items of 18 bytes: the most that any stream of its length gives.
const Bytes LONGEST_24_BYTE_STREAM = from_hex(
    "00 00 00 00 FF FF 0F 00 0F 00 0F 00 0F 00 0F 00 0F 00"
    "0F 00 0F 00 0F 00");

// The header of the empty image with its 4-byte copied stream cut off, followed by the 24-byte
// stream. The header's size field still says 0, so tests either pass the size or overwrite the
// field.
Bytes payload_with_longest_24_byte_stream() {
  Bytes payload = payload_of({});
  payload.resize(36);
  payload.insert(payload.end(), LONGEST_24_BYTE_STREAM.begin(), LONGEST_24_BYTE_STREAM.end());
  return payload;
}

TEST(PayloadExpand, AcceptsTheMostItsStreamLengthAllowsAndRefusesMore) {
  // 20 bytes after the flags hold one control word and nine copy items of 18 bytes: 9 × 18 = 162.
  ASSERT_EQ(lzrw3a_max_expanded_size(24), 162u);
  const Bytes payload = payload_with_longest_24_byte_stream();
  ASSERT_EQ(payload.size(), 60u);

  ImageRecord at_the_bound = image_of(payload);
  EXPECT_EQ(expand_payload(at_the_bound, 162), 60u);
  EXPECT_EQ(at_the_bound.data.size(), 162u);

  ImageRecord past_the_bound = image_of(payload);
  EXPECT_EQ(failure_message([&] { expand_payload(past_the_bound, 163); }),
            "Error while decompressing data");
}

TEST(PayloadExpand, RefusesASizeNoStreamOfItsLengthCanReachBeforeAskingForMemory) {
  if (NO_ADDRESS_SPACE_LIMITS != nullptr) {
    GTEST_SKIP() << NO_ADDRESS_SPACE_LIMITS;
  }
  // A 60-byte file announcing 4 GiB is refused as damaged, not as too big for the memory.
  for (const std::uint32_t announced : {0xFFFFFFFFu, 0x10000000u}) {
    ImageRecord image = image_of(payload_with_longest_24_byte_stream());
    put_u32_be(image.data.data() + 2, announced);
    // 64 MiB of headroom is far below either announced size, so reaching the allocation would end
    // in the memory message instead of the damage message.
    EXPECT_EQ(failure_with_memory_headroom(64 << 20, [&] { expand_payload(image); }),
              "Error while decompressing data");
  }
}

TEST(PayloadMemory, ReportsTheDestinationBufferWhenMemoryRunsOut) {
  if (NO_ADDRESS_SPACE_LIMITS != nullptr) {
    GTEST_SKIP() << NO_ADDRESS_SPACE_LIMITS;
  }
#if defined(TRAVLOK_TESTS_EMULATED)
  GTEST_SKIP() << "the emulator does not apply address space limits to the program it runs";
#endif
  ImageRecord big_image = image_of(Bytes(64 << 20, 0));
  // 64 MiB of image data cannot fit in 16 MiB of headroom, so the buffer allocation fails.
  EXPECT_EQ(failure_with_memory_headroom(16 << 20, [&] { compress_payload(big_image); }),
            "Not enough memory to compress buffer");

  // A payload whose stream could really expand to 64 MiB, so only the memory stands in the way.
  Bytes payload(36 + (8 << 20), 0);
  // For 8 MiB of stream the bound is about 8 MiB / 34 ≈ 246723 full groups of 288 bytes, roughly
  // 71 million bytes, so 64 MiB passes the size check and the failure comes from memory.
  ImageRecord loaded = image_of(payload);
  EXPECT_EQ(failure_with_memory_headroom(16 << 20, [&] { expand_payload(loaded, 64 << 20); }),
            "Not enough memory for decompress buffer");
}

}  // namespace
}  // namespace travlok
