// Sources for the codec tests: random, runs, periodic patterns, text, structured binary data and
// mixtures that compress to about their own size, in sizes that cross every boundary of the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/image.hpp"

namespace travlok::testing {

struct GeneratedInput {
  std::string label;
  Bytes data;
};

// Plain random bytes are random_bytes() in support/test_support.hpp.

// Runs of one byte, 1 to 40 long.
Bytes byte_runs(std::size_t size, std::uint32_t seed);
// A random pattern of `period` bytes, repeated.
Bytes periodic_bytes(std::size_t size, std::size_t period, std::uint32_t seed);
// Words and spaces, like a text file.
Bytes text_bytes(std::size_t size, std::uint32_t seed);
// 32-bit little-endian words that mostly count up, like tables in a program image.
Bytes word_table_bytes(std::size_t size, std::uint32_t seed);
// Random chunks and repeats of earlier chunks; `repeat_percent` sets how much repeats.
Bytes mixed_bytes(std::size_t size, std::uint32_t seed, int repeat_percent);

// Every generator at every size from 0 to `sweep_limit`, then at sizes up to 20,000 around the
// group and batch boundaries, and the periodic patterns of every period from 1 to 40.
std::vector<GeneratedInput> generated_inputs(std::size_t sweep_limit);

}  // namespace travlok::testing
