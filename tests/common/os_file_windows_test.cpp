// The file layer's Windows rules, seen through OutputFile and ByteSource: which destinations are
// replaced, which are written in place and which are refused, and names beyond ASCII.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/file_io.hpp"
#include "common/utf16.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::entries_in;
using testing::failure_message;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;
using testing::write_file;

BY_HANDLE_FILE_INFORMATION information_of(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  const HANDLE file = ::CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  if (file != INVALID_HANDLE_VALUE) {
    EXPECT_NE(::GetFileInformationByHandle(file, &info), 0);
    ::CloseHandle(file);
  }
  return info;
}

std::uint64_t file_index(const std::string& path) {
  const BY_HANDLE_FILE_INFORMATION info = information_of(path);
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// Whether files in `dir` keep a creation time that is set (Wine cannot set one on most Linux
// file systems).
bool keeps_creation_times(const TempDir& dir) {
  const std::string probe = dir.file("probe");
  write_file(probe, "");
  const HANDLE file = ::CreateFileW(to_wide(probe).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  FILETIME wanted{};
  wanted.dwHighDateTime = 0x01D00000;  // in 2014
  const bool set =
      file != INVALID_HANDLE_VALUE && ::SetFileTime(file, &wanted, nullptr, nullptr) != 0;
  ::CloseHandle(file);
  const BY_HANDLE_FILE_INFORMATION info = information_of(probe);
  ::DeleteFileW(to_wide(probe).c_str());
  return set && info.ftCreationTime.dwHighDateTime == wanted.dwHighDateTime &&
         info.ftCreationTime.dwLowDateTime == wanted.dwLowDateTime;
}

void write_through_layer(const std::string& path, std::string_view text) {
  OutputFile out(path);
  out.write(text);
  out.commit();
}

// A handle that another program might hold on a file, closed at the end of the test.
class HeldOpen {
 public:
  HeldOpen(const std::string& path, DWORD share)
      : handle_(::CreateFileW(to_wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  ~HeldOpen() { ::CloseHandle(handle_); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

 private:
  HANDLE handle_;
};

TEST(WindowsDestination, FileWithOneNameIsReplacedWithItsAttributesAndCreationTime) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  write_file(target, "old content");
  ASSERT_NE(::SetFileAttributesW(to_wide(target).c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
  const BY_HANDLE_FILE_INFORMATION before = information_of(target);

  write_through_layer(target, "new");

  const BY_HANDLE_FILE_INFORMATION after = information_of(target);
  EXPECT_EQ(read_file(target), to_bytes("new"));
  EXPECT_NE(after.nFileIndexLow | std::uint64_t{after.nFileIndexHigh} << 32,
            before.nFileIndexLow | std::uint64_t{before.nFileIndexHigh} << 32)
      << "a new file took the name";
  EXPECT_NE(after.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0U);
  if (keeps_creation_times(dir)) {
    EXPECT_EQ(after.ftCreationTime.dwLowDateTime, before.ftCreationTime.dwLowDateTime);
    EXPECT_EQ(after.ftCreationTime.dwHighDateTime, before.ftCreationTime.dwHighDateTime);
  }
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(WindowsDestination, HardLinkedFileIsWrittenInPlaceAndTheOtherNameSeesIt) {
  TempDir dir;
  const std::string first = dir.file("h1");
  const std::string second = dir.file("h2");
  write_file(first, "old content");
  ASSERT_NE(::CreateHardLinkW(to_wide(second).c_str(), to_wide(first).c_str(), nullptr), 0);
  const std::uint64_t index = file_index(first);

  write_through_layer(first, "new");

  EXPECT_EQ(read_file(first), to_bytes("new"));
  EXPECT_EQ(read_file(second), to_bytes("new"));
  EXPECT_EQ(file_index(first), index);
  EXPECT_EQ(information_of(first).nNumberOfLinks, 2U);
  EXPECT_EQ(entries_in(dir), 2U);
}

TEST(WindowsDestination, ReadOnlyFileIsRefusedAndKept) {
  TempDir dir;
  const std::string target = dir.file("protected.bin");
  write_file(target, "old content");
  ASSERT_NE(::SetFileAttributesW(to_wide(target).c_str(), FILE_ATTRIBUTE_READONLY), 0);
  // Windows refuses to open such a file for writing; Wine run as root lets its processes write
  // every file, as root may on Linux, and a plain write succeeds there.
  const HANDLE plain = ::CreateFileW(to_wide(target).c_str(), GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (plain != INVALID_HANDLE_VALUE) {
    ::CloseHandle(plain);
    ::SetFileAttributesW(to_wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this system lets a plain write open a read-only file (Wine run as root)";
  }
  EXPECT_EQ(failure_message([&] { write_through_layer(target, "new"); }),
            "Could not create destination file");
  ::SetFileAttributesW(to_wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_file(target), to_bytes("old content"));
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(WindowsDestination, FileHeldOpenWithoutSharingIsRefusedAndKept) {
  TempDir dir;
  const std::string target = dir.file("busy.bin");
  write_file(target, "old content");
  {
    const HeldOpen other(target, 0);
    EXPECT_EQ(failure_message([&] { write_through_layer(target, "new"); }),
              "Could not create destination file");
  }
  EXPECT_EQ(read_file(target), to_bytes("old content"));
  EXPECT_EQ(entries_in(dir), 1U);
}

// Another program reads the file and lets others write it, but not delete or rename it: the
// replacement cannot take the name, so the file is written in place, as a plain write would.
TEST(WindowsDestination, FileHeldOpenForReadingIsWrittenInPlace) {
  TempDir dir;
  const std::string target = dir.file("viewed.bin");
  write_file(target, "old content");
  const std::uint64_t index = file_index(target);
  {
    const HeldOpen other(target, FILE_SHARE_READ | FILE_SHARE_WRITE);
    write_through_layer(target, "new");
  }
  EXPECT_EQ(read_file(target), to_bytes("new"));
  EXPECT_EQ(file_index(target), index);
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(WindowsDestination, FoldersAndMissingFoldersAreRefused) {
  TempDir dir;
  EXPECT_EQ(failure_message([&] { write_through_layer(dir.path().string(), "x"); }),
            "Could not create destination file");
  EXPECT_EQ(failure_message([&] { write_through_layer(dir.file("missing\\out.bin"), "x"); }),
            "Could not create destination file");
  EXPECT_EQ(entries_in(dir), 0U);
}

TEST(WindowsDestination, NullDeviceIsWrittenDirectly) {
  write_through_layer("NUL", "discarded");
}

// A pipe is no disk file: it is written as it is, never through a temporary file.
TEST(WindowsDestination, NamedPipeIsWrittenInPlace) {
  const std::string name = "\\\\.\\pipe\\travlok-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeW(to_wide(name).c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  write_through_layer(name, "through the pipe");
  char received[64] = {};
  DWORD got = 0;
  EXPECT_NE(::ReadFile(server, received, sizeof received, &got, nullptr), 0);
  EXPECT_EQ(std::string(received, got), "through the pipe");
  ::CloseHandle(server);
}

TEST(WindowsNames, NonAsciiNamesAreCreatedAndReadBackAsTyped) {
  TempDir dir;
  // é, the euro sign, a Greek word, and a character outside the BMP (a surrogate pair).
  const std::string name =
      "\xC3\xA9t\xC3\xA9-\xE2\x82\xAC-\xCE\xB1\xCE\xB2\xCE\xB3-\xF0\x9F\x98\x80.bin";
  // Put together here: std::filesystem would convert the name through the ANSI code page.
  const std::string path = dir.path().string() + "\\" + name;
  write_through_layer(path, "content");

  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(to_wide(dir.file("*.bin")).c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  ::FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), to_wide(name));

  ByteSource source = ByteSource::open_file(path);
  std::uint8_t bytes[16] = {};
  EXPECT_EQ(source.read(bytes, sizeof bytes), 7U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 7), "content");
  EXPECT_EQ(entries_in(dir), 1U);
}

}  // namespace
}  // namespace travlok
