/*
 * Tests write_chunks, which asks a callback for each chunk index in turn and writes the number of
 * bytes the callback returns into an OutputFile, between the caller's own writes. One case checks
 * order and content for several counts, including zero. Two others check that a failing write, or
 * a fatal error raised while a chunk is made, ends the run with the old destination intact and no
 * leftover file in the folder.
 */
#include "common/chunk_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::entries_in;
using testing::failure_message;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;
using testing::write_file;

// Chunk i is i + 1 bytes of value i, made in a buffer that may be larger than the chunk.
std::size_t make_counting_chunk(std::size_t index, Bytes& chunk) {
  // The buffer grows only when it is too small, and then by seven spare bytes, so the returned
  // length, not the buffer size, has to decide how much is written.
  if (chunk.size() < index + 1) {
    chunk.resize(index + 1 + 7);
  }
  std::fill_n(chunk.begin(), index + 1, static_cast<std::uint8_t>(index));
  return index + 1;
}

TEST(WriteChunks, WritesEveryChunkInOrder) {
  // With a count of zero the callback is never called and the file holds just "head::tail".
  for (const std::size_t count : {0U, 1U, 2U, 3U, 40U}) {
    TempDir dir;
    const std::string target = dir.file("out");
    std::vector<std::size_t> made;
    OutputFile out(target);
    out.write(std::string_view("head:"));
    write_chunks(out, count, [&](std::size_t index, Bytes& chunk) {
      made.push_back(index);
      return make_counting_chunk(index, chunk);
    });
    out.write(std::string_view(":tail"));
    out.commit();

    Bytes expected = to_bytes("head:");
    for (std::size_t index = 0; index < count; ++index) {
      expected.insert(expected.end(), index + 1, static_cast<std::uint8_t>(index));
      EXPECT_EQ(made.at(index), index);
    }
    const Bytes tail = to_bytes(":tail");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(read_file(target), expected) << count;
  }
}

TEST(WriteChunks, FailedWriteEndsTheCommandAndKeepsTheDestination) {
  TempDir dir;
  const std::string target = dir.file("out");
  write_file(target, "old content");
  const auto result = testing::run_in_child(
      [&] {
        OutputFile out(target);
        // 100 chunks of 1000 bytes make 100000 bytes, far beyond the child's 3000-byte file size
        // limit, so a write fails partway through.
        write_chunks(out, 100, [](std::size_t, Bytes& chunk) {
          chunk.assign(1000, 'x');
          return chunk.size();
        });
        out.commit();
      },
      {.file_size_limit = 3000});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "Error: Could not write to destination file\n");
  EXPECT_EQ(read_file(target), to_bytes("old content"));
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(WriteChunks, FailureWhileMakingAChunkPassesThrough) {
  TempDir dir;
  const std::string target = dir.file("out");
  write_file(target, "old content");
  EXPECT_EQ(failure_message([&] {
              OutputFile out(target);
              write_chunks(out, 10, [](std::size_t index, Bytes& chunk) {
                // Chunks 0 to 3 have already been made when the error is raised, so the output is
                // abandoned after holding part of its content.
                if (index == 4) {
                  fatal_error("Not enough memory for destination buffer");
                }
                return make_counting_chunk(index, chunk);
              });
              out.commit();
            }),
            "Not enough memory for destination buffer");
  EXPECT_EQ(read_file(target), to_bytes("old content"));
  EXPECT_EQ(entries_in(dir), 1U);
}

}  // namespace
}  // namespace travlok
