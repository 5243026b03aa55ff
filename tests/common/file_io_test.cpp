#include "common/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::entries_in;
using testing::failure_message;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;
using testing::write_file;
namespace fs = std::filesystem;

TEST(OutputFile, CommitReplacesDestinationAndLeavesNoTemporary) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  write_file(target, "old content");
  {
    OutputFile out(target);
    out.write(std::string_view("new"));
    EXPECT_EQ(read_file(target), to_bytes("old content")) << "visible before commit";
    out.commit();
  }
  EXPECT_EQ(read_file(target), to_bytes("new"));
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(OutputFile, AbandonedOutputKeepsPreviousContent) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  write_file(target, "old content");
  {
    OutputFile out(target);
    out.write(Bytes(3 << 20, 0x55));  // larger than the write buffer, so bytes reach the disk
  }
  EXPECT_EQ(read_file(target), to_bytes("old content"));
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(OutputFile, PermissionBits) {
  if (testing::NO_PERMISSION_BITS != nullptr) {
    GTEST_SKIP() << testing::NO_PERMISSION_BITS;
  }
  TempDir dir;
  const std::string existing = dir.file("existing");
  write_file(existing, "x");
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  OutputFile(existing).commit();
  EXPECT_EQ(mode_of(existing), 0640U);

  const mode_t mask = ::umask(022);
  const std::string created = dir.file("created");
  OutputFile(created).commit();
  ::umask(mask);
  EXPECT_EQ(mode_of(created), 0644U);
}

TEST(OutputFile, SymbolicLinkStaysAndItsTargetIsReplaced) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  const std::string target = dir.file("real/image.bin");
  write_file(target, "old");
  fs::create_symlink("real/image.bin", dir.path() / "link");
  {
    OutputFile out(dir.file("link"));
    out.write(std::string_view("new"));
    out.commit();
  }
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(target), to_bytes("new"));
}

TEST(OutputFile, DeviceIsWrittenDirectly) {
  OutputFile out("/dev/null");
  out.write(std::string_view("discarded"));
  out.commit();
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputFile, UncreatableDestinations) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  for (const std::string& path : {dir.file("folder"), dir.file("missing/out.bin")}) {
    EXPECT_EQ(failure_message([&] { OutputFile out(path); }), "Could not create destination file")
        << path;
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(OutputFile, FailedWriteKeepsDestinationAndReportsIt) {
  if (testing::NO_FILE_SIZE_LIMITS != nullptr) {
    GTEST_SKIP() << testing::NO_FILE_SIZE_LIMITS;
  }
  TempDir dir;
  const std::string target = dir.file("out.bin");
  write_file(target, "old content");
  const auto result = testing::run_in_child(
      [&] {
        OutputFile out(target);
        out.write(Bytes(10000, 1));
        out.commit();
      },
      {.file_size_limit = 4096});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "Error: Could not write to destination file\n");
  EXPECT_EQ(read_file(target), to_bytes("old content"));
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(ByteSource, FileAndMemoryServeTheSameBytes) {
  TempDir dir;
  Bytes content(3'000'000);
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  write_file(dir.file("in"), content);
  ByteSource file = ByteSource::open_file(dir.file("in"));
  ByteSource memory = ByteSource::from_memory(content);
  for (ByteSource* source : {&file, &memory}) {
    EXPECT_EQ(source->length(), content.size());
    std::uint8_t head[5];
    ASSERT_EQ(source->read(head, 5), 5U);
    EXPECT_TRUE(std::equal(head, head + 5, content.begin()));
    const auto view = source->peek(100);
    ASSERT_GE(view.size(), 100U);
    EXPECT_EQ(view[0], content[5]);
    source->consume(100);
    EXPECT_EQ(source->position(), 105U);
    Bytes rest(content.size());
    EXPECT_EQ(source->read(rest.data(), rest.size()), content.size() - 105);
    EXPECT_TRUE(std::equal(content.begin() + 105, content.end(), rest.begin()));
    EXPECT_FALSE(source->failed());
  }
}

// A source of both kinds over the same bytes, for tests that must hold for each.
struct BothSources {
  explicit BothSources(const Bytes& content) : memory(ByteSource::from_memory(content)) {
    write_file(dir.file("in"), content);
    file = ByteSource::open_file(dir.file("in"));
  }
  TempDir dir;
  ByteSource memory;
  ByteSource file = ByteSource::from_memory({});
};

Bytes counting_bytes(std::size_t size) {
  Bytes content(size);
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return content;
}

TEST(ByteSource, RangesReadTheirPartAndLeaveTheSourceAlone) {
  const Bytes content = counting_bytes(3'000'000);
  BothSources both(content);
  for (ByteSource* source : {&both.file, &both.memory}) {
    EXPECT_TRUE(source->seekable());
    std::uint8_t head[5];
    ASSERT_EQ(source->read(head, 5), 5U);
    struct Case {
      std::uint64_t offset, length, expected;
    };
    for (const Case& c : {Case{1000, 5000, 5000}, Case{0, 2'500'000, 2'500'000},
                          Case{content.size() - 10, 100, 10}, Case{content.size() + 5, 10, 0}}) {
      ByteSource part = source->range(c.offset, c.length, Bytes(3));
      EXPECT_EQ(part.position(), c.offset);
      Bytes got(c.length + 1);
      ASSERT_EQ(part.read(got.data(), got.size()), c.expected) << c.offset;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.expected),
                             content.begin() + static_cast<std::ptrdiff_t>(c.offset)));
    }
    // The source reads on where it stood.
    EXPECT_EQ(source->position(), 5U);
    std::uint8_t next = 0;
    ASSERT_EQ(source->read(&next, 1), 1U);
    EXPECT_EQ(next, content[5]);
  }
}

TEST(ByteSource, SkipToMovesForwardWithinAndBeyondTheBuffer) {
  const Bytes content = counting_bytes(3'000'000);
  BothSources both(content);
  for (ByteSource* source : {&both.file, &both.memory}) {
    for (const std::uint64_t offset : {10U, 50U, 60U, 2'000'000U, 2'999'999U}) {
      ASSERT_GE(source->peek(100).size(), 100U);
      source->skip_to(offset);
      EXPECT_EQ(source->position(), offset);
      std::uint8_t byte = 0;
      ASSERT_EQ(source->read(&byte, 1), 1U);
      EXPECT_EQ(byte, content[offset]);
    }
    source->skip_to(content.size());
    EXPECT_TRUE(source->peek(1).empty());
    EXPECT_FALSE(source->failed());
  }
}

TEST(ByteSource, DevicesAreNotSeekable) {
  ByteSource device = ByteSource::open_file("/dev/zero");
  EXPECT_FALSE(device.seekable());
}

TEST(ByteSource, MissingFile) {
  EXPECT_EQ(failure_message([] { ByteSource::open_file("/nonexistent/travlok"); }),
            "Could not open source file");
}

}  // namespace
}  // namespace travlok
