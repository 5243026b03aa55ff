/*
 * Deterministic byte generators for the codec tests, each seeded through std::mt19937, so the same
 * seed and size always give the same bytes. Each one grows its buffer past size in whole runs,
 * words or chunks and then cuts it back with resize, so the length is exact and the last piece may
 * be partial. generated_inputs gathers them into labelled inputs: all five kinds at each size up
 * to sweep_limit, at sizes near fixed boundaries and at random sizes up to 20000, and then
 * periodic patterns.
 */
#include "generated_inputs.hpp"

#include <array>
#include <random>
#include <string_view>

#include "support/test_support.hpp"

namespace travlok::testing {

Bytes byte_runs(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    // About one run in four is zero, decided by the first draw; otherwise a second draw supplies
    // the byte, which can also be zero.
    const auto value = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
    bytes.insert(bytes.end(), 1 + random() % 40, value);
  }
  bytes.resize(size);
  return bytes;
}

Bytes periodic_bytes(std::size_t size, std::size_t period, std::uint32_t seed) {
  const Bytes pattern = random_bytes(period, seed);
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // period must be at least 1; the callers here pass 1 to 40.
    bytes[i] = pattern[i % period];
  }
  return bytes;
}

Bytes text_bytes(std::size_t size, std::uint32_t seed) {
  static constexpr std::array<std::string_view, 16> WORDS = {
      "the",   "image", "load",  "address", "entry", "block", "name",  "data",
      "error", "file",  "while", "of",      "a",     "to",    "hello", "world"};
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string_view word = WORDS[random() % WORDS.size()];
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back(random() % 9 == 0 ? '\n' : ' ');
  }
  bytes.resize(size);
  return bytes;
}

Bytes word_table_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  std::uint32_t value = random();
  while (bytes.size() < size) {
    // Most steps add 4, and about one step in eight jumps by 0 to 4095; the value wraps at 2^32
    // and is stored low byte first.
    value += random() % 8 == 0 ? random() % 4096 : 4;
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  bytes.resize(size);
  return bytes;
}

Bytes mixed_bytes(std::size_t size, std::uint32_t seed, int repeat_percent) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    const std::size_t length = 1 + random() % 24;
    if (!bytes.empty() && static_cast<int>(random() % 100) < repeat_percent) {
      const std::size_t from = random() % bytes.size();
      for (std::size_t i = 0; i < length; ++i) {
        // from + i always stays below the current size, because each copied byte grows the buffer
        // by one; when from is the last byte, the copy becomes a run of that byte.
        const std::uint8_t byte = bytes[from + i];  // may repeat what it has just appended
        bytes.push_back(byte);
      }
    } else {
      for (std::size_t i = 0; i < length; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(random()));
      }
    }
  }
  bytes.resize(size);
  return bytes;
}

std::vector<GeneratedInput> generated_inputs(std::size_t sweep_limit) {
  std::vector<GeneratedInput> inputs;
  const auto add_all_kinds = [&](std::size_t size, std::uint32_t seed) {
    const std::string at = " size " + std::to_string(size) + " seed " + std::to_string(seed);
    inputs.push_back({"random" + at, random_bytes(size, seed)});
    inputs.push_back({"runs" + at, byte_runs(size, seed)});
    inputs.push_back({"text" + at, text_bytes(size, seed)});
    inputs.push_back({"words" + at, word_table_bytes(size, seed)});
    // With 10 to 20 percent of repeats, streams end up within a few bytes of their source's size,
    // on either side of the overrun test.
    const int repeat_percent = 5 + static_cast<int>(seed % 25);
    inputs.push_back({"mixed " + std::to_string(repeat_percent) + "%" + at,
                      mixed_bytes(size, seed, repeat_percent)});
  };

  for (std::size_t size = 0; size <= sweep_limit; ++size) {
    add_all_kinds(size, static_cast<std::uint32_t>(size));
  }
  std::vector<std::size_t> sizes;
  for (const std::size_t boundary : {288u, 576u, 1024u, 2048u, 4096u, 8192u, 16384u}) {
    for (std::size_t size = boundary - 2; size <= boundary + 2; ++size) {
      sizes.push_back(size);
    }
  }
  std::mt19937 random(2024);
  for (int i = 0; i < 40; ++i) {
    // The fixed seed gives the same random sizes on every run; they lie from sweep_limit to 20000,
    // and any equal to sweep_limit are skipped below.
    sizes.push_back(sweep_limit + random() % (20001 - sweep_limit));
  }
  sizes.push_back(20000);
  for (const std::size_t size : sizes) {
    if (size > sweep_limit) {
      // Sizes are not deduplicated, so a random size that matches a boundary size or another draw
      // adds the same inputs twice.
      add_all_kinds(size, static_cast<std::uint32_t>(size * 7 + 1));
    }
  }
  // Forty periods times nine sizes give 360 inputs, each seeded with its period.
  for (std::size_t period = 1; period <= 40; ++period) {
    for (const std::size_t size : {17u, 18u, 19u, 45u, 287u, 288u, 289u, 1000u, 5000u}) {
      inputs.push_back({"period " + std::to_string(period) + " size " + std::to_string(size),
                        periodic_bytes(size, period, static_cast<std::uint32_t>(period))});
    }
  }
  return inputs;
}

}  // namespace travlok::testing
