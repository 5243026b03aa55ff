/*
 * Checks the block checksum and the checked-block reader and writer. block_checksum is compared
 * against worked values and against a naive reference on many lengths. Blocks written with
 * write_checked_block are then inspected byte for byte: the data comes first, then its checksum,
 * high byte first. read_checked_block is tested on good input, on every single altered byte and on
 * every cut. A write that fails under a file size limit must end the process with status 1 and the
 * write error message.
 */
#include "binimage/checked_block.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "binimage/binary_image.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::failure_message;
using testing::from_hex;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;

// The checksum as the format defines it, one bit step per byte, kept deliberately naive.
std::uint16_t reference_checksum(const Bytes& bytes) {
  // Per byte, the state shifts left one bit, takes 0x8005 when its top bit fell out, then takes
  // the word of the previous and current byte. For "abc": 0x0061, then 0x00C2 ^ 0x6162 = 0x61A0,
  // then 0xC340 ^ 0x6263 = 0xA123.
  std::uint16_t state = 0;
  std::uint8_t previous = 0;
  for (const std::uint8_t byte : bytes) {
    const bool top = (state & 0x8000) != 0;
    state = static_cast<std::uint16_t>(state << 1);
    if (top) {
      state ^= 0x8005;
    }
    state ^= static_cast<std::uint16_t>((previous << 8) | byte);
    previous = byte;
  }
  return state;
}

std::uint16_t checksum_of(const Bytes& bytes) {
  return block_checksum(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

TEST(BlockChecksum, WorkedValues) {
  // A zero length never touches the pointer, so null is accepted and gives the starting state 0.
  EXPECT_EQ(block_checksum(nullptr, 0), 0);
  // Every prefix's checksum is the state after its last byte.
  const Bytes abc = to_bytes("abc");
  const std::uint16_t abc_states[] = {0x0061, 0x61A0, 0xA123};
  // For 0xFF bytes the top bit is set from the second step on: 0x00FF shifts to 0x01FE, and taking
  // 0xFFFF gives 0xFE01.
  const std::uint16_t ff_states[] = {0x00FF, 0xFE01, 0x83F8, 0x780A, 0x0FEB};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(block_checksum(abc.data(), n), abc_states[n - 1]) << n;
  }
  const Bytes ff(5, 0xFF);
  for (std::uint32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(block_checksum(ff.data(), n), ff_states[n - 1]) << n;
  }
}

TEST(BlockChecksum, MatchesBitByBitDefinitionOnRandomData) {
  // A fixed seed makes every failing length and byte pattern reproducible.
  std::mt19937 random(20240601);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 80; ++n) {
    lengths.push_back(n);
  }
  // Around the grouped loop's edges: 128 bytes and more go in groups of 64, the rest in 16s.
  for (const std::size_t n :
       {127, 128, 129, 143, 144, 191, 192, 193, 255, 256, 257, 1023, 1024, 1025, 4096, 65537}) {
    lengths.push_back(n);
  }
  for (int i = 0; i < 100; ++i) {
    lengths.push_back(random() % 5000);
  }
  for (const std::size_t n : lengths) {
    Bytes bytes(n);
    for (auto& byte : bytes) {
      byte = static_cast<std::uint8_t>(random());
    }
    EXPECT_EQ(checksum_of(bytes), reference_checksum(bytes)) << "random, length " << n;
    // Runs of high bytes drive the state through its reduction on almost every step.
    const Bytes high(n, 0xFF);
    EXPECT_EQ(checksum_of(high), reference_checksum(high)) << "0xFF, length " << n;
  }
}

// Writes `blocks` as consecutive checked blocks to a fresh file and returns the file's bytes.
Bytes written_blocks(const std::vector<Bytes>& blocks) {
  TempDir dir;
  const std::string path = dir.file("blocks");
  OutputFile out(path);
  for (const Bytes& block : blocks) {
    write_checked_block(block.data(), static_cast<std::uint32_t>(block.size()), out);
  }
  // The file is read only after commit, once the output has been completed.
  out.commit();
  return read_file(path);
}

TEST(CheckedBlock, WriteLayout) {
  // The three data bytes are followed by 0xA123 as traced above, high byte first.
  EXPECT_EQ(written_blocks({to_bytes("abc")}), from_hex("61 62 63 A1 23"));
  // An empty block still carries its two checksum bytes, the starting state 0.
  EXPECT_EQ(written_blocks({{}}), from_hex("00 00"));
  // Nothing carries over between blocks: the same bytes give the same checksum again.
  EXPECT_EQ(written_blocks({to_bytes("abc"), {}, to_bytes("abc")}),
            from_hex("61 62 63 A1 23 00 00 61 62 63 A1 23"));
}

TEST(CheckedBlock, ReadsBackAndStandsBehindTheChecksum) {
  // An "abc" block, an empty block and one spare byte; ending at position 7 shows each read takes
  // exactly its data and two checksum bytes.
  const Bytes file = from_hex("61 62 63 A1 23 00 00 7A");
  ByteSource source = ByteSource::from_memory(file);
  std::uint8_t buffer[3] = {};
  read_checked_block(buffer, 3, source);
  EXPECT_EQ(Bytes(buffer, buffer + 3), to_bytes("abc"));
  read_checked_block(nullptr, 0, source);
  EXPECT_EQ(source.position(), 7U);
}

TEST(CheckedBlock, AnyAlteredByteIsAChecksumError) {
  const Bytes block = random_bytes(40, 11);
  const Bytes good = written_blocks({block});
  // 42 bytes (40 data, 2 checksum), each flipped three ways; a change to the checksum bytes
  // themselves must also be caught.
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[at] ^= flip;
      ByteSource source = ByteSource::from_memory(bad);
      Bytes buffer(block.size());
      EXPECT_EQ(failure_message([&] { read_checked_block(buffer.data(), 40, source); }),
                "CRC error in sourcefile!")
          << "byte " << at << " xor " << int{flip};
    }
  }
  // The right checksum stored low byte first must fail, so the byte order is part of the format.
  const Bytes swapped = from_hex("61 62 63 23 A1");
  ByteSource source = ByteSource::from_memory(swapped);
  std::uint8_t buffer[3];
  EXPECT_EQ(failure_message([&] { read_checked_block(buffer, 3, source); }),
            "CRC error in sourcefile!");
}

TEST(CheckedBlock, ShortInputIsAReadErrorNotAChecksumError) {
  // Cut inside the block, between block and checksum, and one byte into the checksum.
  const Bytes good = from_hex("61 62 63 A1 23");
  // Every cut from 0 to 4 bytes must fail as a read, before any checksum is compared.
  for (std::size_t keep = 0; keep < good.size(); ++keep) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    ByteSource source = ByteSource::from_memory(cut);
    std::uint8_t buffer[3];
    EXPECT_EQ(failure_message([&] { read_checked_block(buffer, 3, source); }),
              "Could not read from source file")
        << keep << " bytes";
  }
  const Bytes lone_byte = from_hex("00");
  ByteSource source = ByteSource::from_memory(lone_byte);
  // An empty block needs both checksum bytes; one byte is not enough.
  EXPECT_EQ(failure_message([&] { read_checked_block(nullptr, 0, source); }),
            "Could not read from source file");
}

TEST(CheckedBlock, FailedWriteIsReported) {
  if (testing::NO_FILE_SIZE_LIMITS != nullptr) {
    GTEST_SKIP() << testing::NO_FILE_SIZE_LIMITS;
  }
  TempDir dir;
  const std::string path = dir.file("blocks");
  const Bytes block(BLOCK_SIZE, 0x5A);
  // The child process takes the 1000-byte file size limit and the exit with status 1, leaving the
  // test process untouched.
  const auto result = testing::run_in_child(
      [&] {
        OutputFile out(path);
        for (int i = 0; i < 4096; ++i) {  // 4 MiB, well past the output's own buffer
          write_checked_block(block.data(), BLOCK_SIZE, out);
        }
        out.commit();
      },
      {.file_size_limit = 1000});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "Error: Could not write to destination file\n");
}

}  // namespace
}  // namespace travlok
