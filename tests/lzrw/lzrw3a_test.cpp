/*
 * Checks the lzrw3a codec against known streams and against the plain codec in reference_codec.
 * The checks go through wrappers that put guard bytes behind every output buffer, so any write
 * past the allowed end shows up. fast_compress and fast_decompress give the codec exactly sized
 * buffers and return its result in a form that can be compared with the reference; any failed
 * expansion compares equal to any other. The tests cover the stream format through hand-made
 * examples, capacity limits, handing output to a drain, the content of working memory, damaged and
 * random streams, and the exact bound that lzrw3a_max_expanded_size reports.
 */
#include "lzrw/lzrw3a.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "generated_inputs.hpp"
#include "reference_codec.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::from_hex;
using testing::to_bytes;

constexpr std::size_t GUARD_SIZE = 64;

// Bytes that no codec writes on purpose, different at every position, behind a buffer's end.
std::uint8_t guard_byte(std::size_t i) {
  return static_cast<std::uint8_t>(i * 37 + 11);
}

// Writes a guard pattern into every byte from end to the buffer's size, so guard_intact can later
// spot any change there.
void fill_guard(Bytes& buffer, std::size_t end) {
  for (std::size_t i = end; i < buffer.size(); ++i) {
    buffer[i] = guard_byte(i);
  }
}

// True only if every byte from end onward still holds the pattern that fill_guard wrote.
bool guard_intact(const Bytes& buffer, std::size_t end) {
  for (std::size_t i = end; i < buffer.size(); ++i) {
    if (buffer[i] != guard_byte(i)) {
      return false;
    }
  }
  return true;
}

// Takes head by value so the result is built in that copy and returned.
Bytes join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The fast compressor with exactly sized buffers; also checks that nothing lands beyond n + 4.
Bytes fast_compress(const Bytes& source_bytes) {
  const Bytes source(source_bytes);  // an allocation of exactly the source's size
  const auto n = static_cast<std::uint32_t>(source.size());
  Bytes work(WORK_MEMORY_SIZE);
  // Room for the largest allowed stream, a copied one of 4 flag bytes plus the source, and guard
  // bytes behind it; the codec is promised nothing past n + 4.
  Bytes destination(n + 4 + GUARD_SIZE);
  fill_guard(destination, n + 4);
  // Starts far above n + 4 for any tested source, so a call that never sets the length fails the
  // check below.
  std::uint32_t length = 0xDEADBEEF;
  lzrw3a_compress(work.data(), source.data(), n, destination.data(), length);
  EXPECT_TRUE(guard_intact(destination, n + 4)) << "compressor wrote beyond n + 4";
  // A stream is either compressed and no longer than the source, or a copied stream of exactly n +
  // 4 bytes; the reference switches to the copied form as soon as its output grows past n.
  EXPECT_TRUE(length <= n || length == n + 4) << "stream length " << length << " for " << n;
  // The min keeps a wrong length from growing the vector past what the codec was allowed to write,
  // while the check above reports the wrong length.
  destination.resize(std::min<std::size_t>(length, n + 4));
  return destination;
}

// The outcome of one decompression. A failure is ok false with empty data, so two failures compare
// equal whatever partial output each one left behind.
struct Expansion {
  bool ok = false;
  Bytes data;
  bool operator==(const Expansion&) const = default;
};

// The fast decompressor over an exactly sized stream; also checks that nothing lands beyond the
// capacity.
Expansion fast_decompress(const Bytes& stream_bytes, std::uint32_t capacity) {
  const Bytes stream(stream_bytes);
  Bytes work(WORK_MEMORY_SIZE);
  Bytes destination(std::size_t{capacity} + GUARD_SIZE);
  fill_guard(destination, capacity);
  std::uint32_t length = 0;
  const bool ok =
      lzrw3a_decompress(work.data(), stream.data(), static_cast<std::uint32_t>(stream.size()),
                        destination.data(), capacity, length);
  EXPECT_TRUE(guard_intact(destination, capacity)) << "decompressor wrote beyond its capacity";
  if (!ok) {
    // Drops any partial output, so a failed fast run compares equal to a failed reference run.
    return {};
  }
  EXPECT_LE(length, capacity);
  // The min keeps the resize within the capacity even when the length is too large; EXPECT_LE
  // above reports that case.
  destination.resize(std::min(length, capacity));
  return {true, destination};
}

// Turns the reference's nullopt into the same empty failure that fast_decompress returns.
Expansion reference_decompress(const Bytes& stream, std::size_t capacity) {
  const std::optional<Bytes> data = reference::decompress(stream, capacity);
  return data ? Expansion{true, *data} : Expansion{};
}

// Upper-case hex with a space after each byte, so a mismatch in the examples shows which byte
// differs.
std::string hex(const Bytes& bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 15];
    text += ' ';
  }
  return text;
}

// Pins the partition function that both reference directions hash with, so a change to it shows up
// here before it shows up in whole streams.
TEST(Lzrw3aTable, PartitionsOfKnownBytes) {
  EXPECT_EQ(reference::partition(0x31, 0x32, 0x33), 240);
  EXPECT_EQ(reference::partition(0x61, 0x62, 0x63), 189);
}

// A source together with the exact stream that both compressors must produce for it.
struct StreamExample {
  const char* label;
  Bytes source;
  Bytes stream;
};

// Each example sits on a boundary named in its label: the copied fallback for empty and random
// sources, a copy from the start string, an overlapping copy, and source sizes where the
// compressor's reserved control word decides between a compressed and a copied stream.
std::vector<StreamExample> stream_examples() {
  const Bytes letters_a_to_n = to_bytes("abcdefghijklmn");
  const Bytes letters_a_to_o = to_bytes("abcdefghijklmno");
  const Bytes short_random = testing::random_bytes(17, 5);
  return {
      {"empty source", {}, from_hex("01 00 00 00")},
      {"17 random bytes", short_random, join(from_hex("01 00 00 00"), short_random)},
      {"the start string", to_bytes("123456789012345678"), from_hex("00 00 00 00 FF FF 7F 80")},
      {"23 bytes: 9 digits and 14 letters", to_bytes("123456789abcdefghijklmn"),
       join(from_hex("00 00 00 00 01 80 76 80"), letters_a_to_n)},
      {"24 bytes: 16 items overrun by the next slot", to_bytes("123456789abcdefghijklmno"),
       join(from_hex("01 00 00 00"), to_bytes("123456789abcdefghijklmno"))},
      {"25 bytes: full last group without its empty slot", to_bytes("1234567890abcdefghijklmno"),
       join(from_hex("00 00 00 00 01 00 77 80"), letters_a_to_o)},
      {"45 bytes: overlapping copy, copy, tail literals",
       to_bytes("abcabcabcabcabcabcabc hello hello hello world"),
       from_hex("00 00 00 00 08 04 61 62 63 5F E8 20 68 65 6C 6C 6F 2A 7C 77 6F 72 6C 64")},
      {"40 bytes a", Bytes(40, 'a'), from_hex("00 00 00 00 D8 FF 61 61 61 0F 70 0F 70 61")},
  };
}

TEST(Lzrw3aExamples, CompressToAndExpandFromTheKnownStreams) {
  for (const StreamExample& example : stream_examples()) {
    SCOPED_TRACE(example.label);
    EXPECT_EQ(hex(fast_compress(example.source)), hex(example.stream));
    EXPECT_EQ(hex(reference::compress(example.source)), hex(example.stream));
    // The source size is the smallest capacity that can succeed, so both decompressors are tried
    // with no room to spare.
    const auto capacity = static_cast<std::uint32_t>(example.source.size());
    EXPECT_EQ(fast_decompress(example.stream, capacity), (Expansion{true, example.source}));
    EXPECT_EQ(reference_decompress(example.stream, capacity), (Expansion{true, example.source}));
  }
}

// Streams that no compressor writes, expanded with room for 64 bytes, more than any expected
// output. They cover the flag rule (only a first byte of 1 means copied; flag bytes 1 to 3 are
// never read) and streams that end before a control word or an item is complete.
TEST(Lzrw3aExamples, StreamsThatOnlyTheDecompressorSees) {
  const struct {
    const char* label;
    Bytes stream;
    Expansion expected;
  } cases[] = {
      {"copied stream of nothing", from_hex("01 00 00 00"), {true, {}}},
      {"copied stream ignores flag bytes 1 to 3",
       from_hex("01 FF FF FF 41 42 43"),
       {true, to_bytes("ABC")}},
      {"compressed stream without groups", from_hex("00 00 00 00"), {true, {}}},
      {"any flag but 1 is compressed",
       from_hex("02 00 00 00 FF FF 7F 80"),
       {true, to_bytes("123456789012345678")}},
      {"shorter than the flag bytes", from_hex("01 00 00"), {}},
      {"nothing at all", {}, {}},
      {"cut inside a control word", from_hex("00 00 00 00 FF"), {}},
      {"control word without an item", from_hex("00 00 00 00 FF FF"), {}},
      {"cut inside a copy item", from_hex("00 00 00 00 FF FF 7F"), {}},
      {"cut inside the second control word",
       from_hex("00 00 00 00 00 00 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 00"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fast_decompress(c.stream, 64), c.expected);
    EXPECT_EQ(reference_decompress(c.stream, 64), c.expected);
  }
}

TEST(Lzrw3aDecompress, RefusesToProduceMoreThanItsCapacity) {
  // Sizes that reach past one group so that both the batched and the item-by-item paths meet the
  // capacity limit, and a copied stream.
  const Bytes sources[] = {Bytes(40, 'a'), testing::text_bytes(5000, 1),
                           testing::byte_runs(3000, 2), testing::random_bytes(600, 3)};
  for (const Bytes& source : sources) {
    const Bytes stream = fast_compress(source);
    const auto n = static_cast<std::uint32_t>(source.size());
    SCOPED_TRACE("source of " + std::to_string(n) + " bytes");
    EXPECT_EQ(fast_decompress(stream, n), (Expansion{true, source}));
    // Every capacity from one below the source size down to 320 below it, or down to zero for
    // shorter sources, must be refused rather than filled with a prefix.
    for (std::uint32_t shortfall = 1; shortfall <= std::min(n, 320u); ++shortfall) {
      ASSERT_FALSE(fast_decompress(stream, n - shortfall).ok) << "capacity " << n - shortfall;
    }
  }
}

// The fast compressor must match the reference byte for byte on every generated input, and its
// stream must expand back with capacity exactly n.
TEST(Lzrw3aCompress, MatchesTheReferenceAndRoundTripsOnGeneratedInputs) {
  int at_the_limit = 0;
  int copied = 0;
  const std::vector<testing::GeneratedInput> inputs = testing::generated_inputs(1000);
  for (const testing::GeneratedInput& input : inputs) {
    const Bytes stream = fast_compress(input.data);
    const Bytes expected = reference::compress(input.data);
    ASSERT_EQ(stream, expected) << input.label;
    const auto n = static_cast<std::uint32_t>(input.data.size());
    ASSERT_EQ(fast_decompress(stream, n), (Expansion{true, input.data})) << input.label;
    // Compressed streams within two bytes of the source size; at this point the compressor's
    // reserved two-byte control word decides whether the stream stays compressed or falls back to
    // a copy.
    at_the_limit += stream[0] == 0 && stream.size() + 2 >= n;
    copied += stream[0] == 1;
  }
  // The inputs reach both sides of the overrun test, not only the easy cases.
  EXPECT_GT(inputs.size(), 5000u);
  EXPECT_GT(at_the_limit, 50);
  EXPECT_GT(copied, 500);
}

// Collects what a drain is handed, as a writer would: a restart drops everything so far.
struct CollectingDrain final : StreamDrain {
  void restart() override {
    taken.clear();
    ++restarts;
  }
  void take(const std::uint8_t* bytes, std::size_t count) override {
    taken.insert(taken.end(), bytes, bytes + count);
    stretches.push_back(count);
  }
  Bytes taken;
  std::vector<std::size_t> stretches;
  int restarts = 0;
};

TEST(Lzrw3aCompress, ADrainTakesTheSameStreamAsItIsMade) {
  struct Case {
    const char* label;
    Bytes source;
    int restarts;  // a copied stream found out after stretches were handed over starts again
  };
  // The empty source restarts once: its flag bytes and reserved control word alone exceed zero
  // bytes, so it ends as a copied stream.
  const Case cases[] = {
      {"empty", {}, 1},
      {"small text", testing::text_bytes(5000, 3), 0},
      {"small random", testing::random_bytes(5000, 4), 1},
      {"3 MiB of text", testing::text_bytes(3 << 20, 5), 0},
      {"2.5 MiB of random bytes", testing::random_bytes(5 << 19, 6), 1},
      {"compressible, then 1.5 MiB random",
       [] {
         Bytes bytes = testing::byte_runs(std::size_t{1} << 20, 7);
         const Bytes tail = testing::random_bytes(3 << 19, 8);
         bytes.insert(bytes.end(), tail.begin(), tail.end());
         return bytes;
       }(),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes expected = fast_compress(c.source);
    CollectingDrain drain;
    Bytes work(WORK_MEMORY_SIZE);
    // The same n + 4 destination that fast_compress uses, now with the drain attached; the bytes
    // the drain holds at the end must be the whole stream.
    Bytes destination(c.source.size() + 4);
    std::uint32_t length = 0;
    lzrw3a_compress(work.data(), c.source.data(), static_cast<std::uint32_t>(c.source.size()),
                    destination.data(), length, &drain);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(drain.taken, expected);
    EXPECT_EQ(drain.restarts, c.restarts);
    // Stretch sizes are checked only for streams handed over without a restart; every stretch
    // except the last must be at least DRAIN_STRETCH bytes.
    if (drain.restarts == 0) {
      for (std::size_t i = 0; i + 1 < drain.stretches.size(); ++i) {
        EXPECT_GE(drain.stretches[i], DRAIN_STRETCH) << "stretch " << i;
      }
      // A stream more than 1000 bytes past one stretch must arrive in several takes, which shows
      // it was handed over during compression; a stream shorter than one stretch must arrive in a
      // single take.
      if (expected.size() > DRAIN_STRETCH + 1000) {
        EXPECT_GT(drain.stretches.size(), 1U) << "handed over as it was made";
      } else if (expected.size() < DRAIN_STRETCH) {
        EXPECT_EQ(drain.stretches.size(), 1U);
      }
    }
  }
}

TEST(Lzrw3aCompress, IgnoresTheContentAndAlignmentOfItsWorkingMemory) {
  const Bytes source = testing::mixed_bytes(3000, 9, 60);
  const Bytes expected = reference::compress(source);
  // The source must compress, so that the compressed path is the one that meets the varied working
  // memory.
  ASSERT_EQ(expected[0], 0);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (const std::uint8_t fill : {0x00, 0xFF, 0x5A}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " fill " + std::to_string(fill));
      // Offsets 0 to 3 move the work pointer away from any alignment, and the fill values change
      // what the memory holds before the call.
      Bytes work(WORK_MEMORY_SIZE + offset, fill);
      Bytes stream(source.size() + 4);
      std::uint32_t length = 0;
      lzrw3a_compress(work.data() + offset, source.data(),
                      static_cast<std::uint32_t>(source.size()), stream.data(), length);
      stream.resize(length);
      EXPECT_EQ(stream, expected);

      // Refilled before decompressing, so the decompressor also starts from the chosen content and
      // not from what the compressor left.
      std::fill(work.begin(), work.end(), fill);
      Bytes plain(source.size());
      ASSERT_TRUE(lzrw3a_decompress(work.data() + offset, stream.data(), length, plain.data(),
                                    static_cast<std::uint32_t>(plain.size()), length));
      EXPECT_EQ(plain, source);
    }
  }
}

// Valid streams of several kinds to damage: one and many groups, copies from the start string,
// overlapping copies, literal runs.
std::vector<Bytes> streams_to_damage() {
  std::vector<Bytes> streams;
  for (const Bytes& source :
       {Bytes(40, 'a'), to_bytes("abcabcabcabcabcabcabc hello hello hello world"),
        testing::text_bytes(700, 11), testing::byte_runs(500, 12),
        testing::mixed_bytes(400, 13, 55), testing::word_table_bytes(600, 14)}) {
    streams.push_back(fast_compress(source));
    // Each stream must be compressed, so that damage hits control words and items rather than the
    // raw bytes of a copied stream.
    EXPECT_EQ(streams.back()[0], 0);
  }
  return streams;
}

TEST(Lzrw3aDecompress, TruncatedStreamsFailOrExpandToAShorterPrefix) {
  for (const Bytes& stream : streams_to_damage()) {
    // The reference expands the undamaged stream with a roomy 1 MiB capacity to recover its
    // source.
    const Bytes source = *reference::decompress(stream, 1u << 20);
    const auto capacity = static_cast<std::uint32_t>(source.size());
    // Every prefix from empty up to one byte short, including the four flag bytes alone.
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
      const Bytes truncated(stream.begin(), stream.begin() + cut);
      const Expansion fast = fast_decompress(truncated, capacity);
      ASSERT_EQ(fast, reference_decompress(truncated, capacity)) << "cut at " << cut;
      if (fast.ok) {
        // Cut between two items: a valid stream of what came before.
        ASSERT_LT(fast.data.size(), source.size());
        ASSERT_TRUE(std::equal(fast.data.begin(), fast.data.end(), source.begin()));
      }
    }
  }
}

TEST(Lzrw3aDecompress, EverySingleByteChangeBehavesLikeTheReference) {
  for (const Bytes& stream : streams_to_damage()) {
    const auto size = static_cast<std::uint32_t>(stream.size());
    const std::uint32_t plain_size =
        static_cast<std::uint32_t>(reference::decompress(stream, 1u << 20)->size());
    // The largest output any stream of this length can have, so a failure at this capacity comes
    // from the damage and not from lack of room.
    const auto roomy = static_cast<std::uint32_t>(lzrw3a_max_expanded_size(size));
    for (std::size_t position = 0; position < stream.size(); ++position) {
      for (const std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
        Bytes damaged = stream;
        damaged[position] ^= flip;
        for (const std::uint32_t capacity : {plain_size, roomy}) {
          ASSERT_EQ(fast_decompress(damaged, capacity), reference_decompress(damaged, capacity))
              << "byte " << position << " xor " << int{flip} << " capacity " << capacity;
        }
      }
    }
  }
}

TEST(Lzrw3aDecompress, RandomStreamsBehaveLikeTheReference) {
  std::mt19937 random(77);
  for (int round = 0; round < 4000; ++round) {
    Bytes stream = testing::random_bytes(random() % 400, static_cast<std::uint32_t>(round));
    // Nine in ten non-empty streams get flag 0, so most take the compressed path; the rest keep a
    // random first byte, which means copied only when it happens to be 1.
    if (!stream.empty() && random() % 10 != 0) {
      stream[0] = 0;
    }
    const auto bound = static_cast<std::uint32_t>(
        lzrw3a_max_expanded_size(static_cast<std::uint32_t>(stream.size())));
    // Half the rounds use the bound itself; the others use any capacity from 0 up to the bound.
    const std::uint32_t capacity = random() % 2 == 0 ? bound : random() % (bound + 1);
    const Expansion fast = fast_decompress(stream, capacity);
    ASSERT_EQ(fast, reference_decompress(stream, capacity)) << "round " << round;
    // Whatever the bytes, no stream expands past the bound for its length.
    ASSERT_LE(fast.data.size(), bound);
  }
}

// Largest output of any compressed stream of m bytes after the flags, found by trying every
// number of control words g with the fewest items it allows. Returns the items too.
struct Layout {
  // output is the bytes produced, groups is g, items is the item count t, and copies is c, the
  // number of copy items among them.
  std::uint64_t output = 0;
  std::uint64_t groups = 0;
  std::uint64_t items = 0;
  std::uint64_t copies = 0;
};
std::optional<Layout> best_compressed_layout(std::uint64_t m) {
  std::optional<Layout> best;
  // Each control word takes 2 bytes, so g words need at least 2g of the m bytes.
  for (std::uint64_t g = 1; 2 * g <= m; ++g) {
    const std::uint64_t item_bytes = m - 2 * g;  // T + c, with 0 <= c <= T
    // The item count must be at least half the item bytes, because c ≤ t, and more than 16(g − 1),
    // so the last control word governs at least one item. It is at most 16g, and at most
    // item_bytes since each item takes a byte. For m = 20 only g = 1 fits: g = 2 would need 17
    // items in 16 bytes.
    for (std::uint64_t t = std::max<std::uint64_t>((item_bytes + 1) / 2, 16 * g - 15);
         t <= std::min(16 * g, item_bytes); ++t) {
      const std::uint64_t c = item_bytes - t;
      // Each copy item yields at most 18 bytes and each literal 1. For m = 20, t = 9 and c = 9
      // give 162, the value checked for a 24-byte stream.
      const std::uint64_t output = 18 * c + (t - c);
      if (!best || output > best->output) {
        best = Layout{output, g, t, c};
      }
    }
  }
  return best;
}

// A stream with that layout: copy items of 18 bytes first, then literals.
Bytes stream_with_layout(const Layout& layout) {
  Bytes stream = {0, 0, 0, 0};
  std::uint64_t copies_left = layout.copies;
  std::uint64_t items_left = layout.items;
  for (std::uint64_t group = 0; group < layout.groups; ++group) {
    const std::uint64_t items = std::min<std::uint64_t>(16, items_left);
    const std::size_t control_slot = stream.size();
    stream.resize(stream.size() + 2);
    // All bits start set, so copy items and any slots past the last item read as copies; each
    // literal clears its own bit, lowest bit first.
    std::uint32_t control = 0xFFFF;
    for (std::uint64_t k = 0; k < items; ++k) {
      if (copies_left > 0) {
        --copies_left;
        // In the reference decoder the item 0F 00 reads table entry 0 with length 15 + 3 = 18;
        // whatever entry 0 holds, the copy yields 18 bytes.
        stream.push_back(0x0F);
        stream.push_back(0x00);
      } else {
        control &= ~(1u << k);
        stream.push_back('x');
      }
    }
    items_left -= items;
    stream[control_slot] = static_cast<std::uint8_t>(control);
    stream[control_slot + 1] = static_cast<std::uint8_t>(control >> 8);
  }
  return stream;
}

TEST(Lzrw3aBound, IsTheLargestOutputOfAnyStreamOfThatLength) {
  for (std::uint32_t length = 0; length <= 700; ++length) {
    SCOPED_TRACE("stream length " + std::to_string(length));
    const std::uint64_t bound = lzrw3a_max_expanded_size(length);
    // Fewer than 4 bytes cannot hold the flags and never decode, so the bound is 0.
    if (length < 4) {
      EXPECT_EQ(bound, 0u);
      continue;
    }
    const std::uint64_t m = length - 4;
    const std::optional<Layout> layout = best_compressed_layout(m);
    // A copied stream gives back its m bytes, so the bound is the larger of m and the best
    // compressed layout.
    ASSERT_EQ(bound, std::max(m, layout ? layout->output : 0));

    // Some stream of this length reaches the bound, and none exceeds it.
    const Bytes witness = layout && layout->output > m
                              ? stream_with_layout(*layout)
                              : join(from_hex("01 00 00 00"), Bytes(m, 'x'));
    ASSERT_EQ(witness.size(), length);
    const auto capacity = static_cast<std::uint32_t>(bound);
    const Expansion expansion = fast_decompress(witness, capacity);
    ASSERT_TRUE(expansion.ok);
    ASSERT_EQ(expansion.data.size(), bound);
    if (capacity > 0) {
      // One byte less capacity must be refused, which shows the bound is reached exactly and not
      // just never exceeded.
      ASSERT_FALSE(fast_decompress(witness, capacity - 1).ok);
    }
  }
}

TEST(Lzrw3aBound, GrowsByOneFullGroupEvery34BytesUpToTheLongestStream) {
  // Every 34 more stream bytes hold one more full group of 16 copy items of 18 bytes; checked up
  // to the largest length, where a careless formula would overflow.
  for (std::uint32_t rest = 0; rest < 34; ++rest) {
    const std::uint64_t small = lzrw3a_max_expanded_size(4 + 34 + rest);
    // The largest group count for which 4 + 34 × groups + rest still fits in 32 bits.
    const std::uint64_t last_groups = (0xFFFFFFFFull - 4 - rest) / 34;
    for (const std::uint64_t groups : {std::uint64_t{2}, std::uint64_t{1000}, last_groups}) {
      const auto length = static_cast<std::uint32_t>(4 + 34 * groups + rest);
      // Each full group adds 16 × 18 = 288 bytes to the bound.
      EXPECT_EQ(lzrw3a_max_expanded_size(length), small + 288 * (groups - 1)) << length;
    }
  }
}

}  // namespace
}  // namespace travlok
