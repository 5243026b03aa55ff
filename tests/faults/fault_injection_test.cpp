// Every command that writes must fail cleanly when its destination cannot be written: exit
// status 1, one error line, nothing on standard error, every input and any previous destination
// byte for byte as before, and no temporary file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "binimage/binary_image.hpp"
#include "srec/srecord_image.hpp"
#include "support/expected.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::read_file;
using testing::TempDir;

// A boot image (patch word zero) or an OS image (patch word set).
ImageRecord quenor_image(bool boot, std::size_t size) {
  return testing::quenor_image(size, boot ? 0 : 0x5A, boot ? 1 : 2);
}

// Input files of every kind, written by the tool's own writers.
void make_inputs(const TempDir& dir) {
  ImageRecord image = quenor_image(false, 300'000);
  write_srecord_image(dir.file("image.s19"), image, false);
  image = quenor_image(false, 300'000);
  write_binary_image(dir.file("image.bin"), image, false);
  image = quenor_image(true, 4000);
  write_binary_image(dir.file("boot.bin"), image, false);
}

struct Command {
  std::string label;
  std::vector<std::string> arguments;  // the destination, where named, comes last
  std::string destination;             // the file that the command replaces
};

std::vector<Command> commands(const std::string& folder) {
  const std::string out = folder + "/out";
  return {
      {"plain S-record in place", {"image.s19"}, "image.s19"},
      {"plain binary in place", {"image.bin"}, "image.bin"},
      {"plain to destination", {"image.s19", out}, out},
      {"-cs in place", {"-cs", "image.bin"}, "image.bin"},
      {"-cs to destination", {"-cs", "image.bin", out}, out},
      {"-cb in place", {"-cb", "image.s19"}, "image.s19"},
      {"-cb to destination", {"-cb", "image.s19", out}, out},
      {"-i S-record", {"-i", "image.s19", "a new name"}, "image.s19"},
      {"-i binary", {"-i", "image.bin", "a new name"}, "image.bin"},
      {"-xs in place", {"-xs", "boot.bin", "image.bin"}, "image.bin"},
      {"-xs to destination", {"-xs", "boot.bin", "image.s19", out}, out},
      {"-xb in place", {"-xb", "boot.bin", "image.s19"}, "image.s19"},
      {"-xb to destination", {"-xb", "boot.bin", "image.bin", out}, out},
  };
}

std::map<std::string, Bytes> snapshot(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = read_file(entry.path().string());
    } else if (entry.is_directory()) {
      files[fs::relative(entry.path(), folder).string() + "/"] = {};
    }
  }
  return files;
}

void expect_clean_failure(const ChildResult& result, const std::map<std::string, Bytes>& before,
                          const fs::path& folder, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_error, "");
  const auto& output = result.standard_output;
  const auto error_line = output.find("Error: ");
  ASSERT_NE(error_line, std::string::npos) << output;
  EXPECT_EQ(output.find("Error: ", error_line + 1), std::string::npos) << output;
  EXPECT_EQ(output.back(), '\n');
  EXPECT_EQ(output.find('\n', error_line), output.size() - 1) << "the error line is the last";
  EXPECT_TRUE(snapshot(folder) == before) << "files changed or a temporary file was left";
}

enum class Fault {
  write_fails_part_way,
  folder_not_writable,  // and its files write protected
  destination_is_folder,
  missing_folder
};

class FaultInjection : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultInjection, EveryWritingCommandFailsCleanly) {
  for (const Command& command : commands("sub")) {
    TempDir dir;
    const fs::path work = dir.path() / "work";
    fs::create_directory(work);
    fs::create_directory(work / "sub");
    TempDir inputs;
    make_inputs(inputs);
    for (const char* name : {"image.s19", "image.bin", "boot.bin"}) {
      fs::copy_file(inputs.file(name), work / name);
    }
    std::vector<std::string> arguments = command.arguments;
    std::uint64_t limit = 0;
    bool unprivileged = false;
    const bool named_destination = command.destination.rfind("sub/", 0) == 0;
    switch (GetParam()) {
      case Fault::write_fails_part_way:
        if (testing::NO_FILE_SIZE_LIMITS != nullptr) {
          GTEST_SKIP() << testing::NO_FILE_SIZE_LIMITS;
        }
        // Enough for a header, far too little for any result.
        limit = 40'000;
        if (named_destination) {
          testing::write_file((work / command.destination).string(), "previous destination");
        }
        break;
      case Fault::folder_not_writable: {
        if (testing::NO_PERMISSION_BITS != nullptr) {
          GTEST_SKIP() << testing::NO_PERMISSION_BITS;
        }
        unprivileged = true;
        const fs::path folder = (work / command.destination).parent_path();
        if (named_destination) {
          testing::write_file((work / command.destination).string(), "previous destination");
        }
        fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(work)) {
          fs::permissions(entry.path(),
                          fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                          fs::perm_options::add);
        }
        fs::permissions(work, fs::perms::all, fs::perm_options::add);
        // A writable file in such a folder is written in place, so its files are write
        // protected too: then nothing may be written at all.
        for (const auto& entry : fs::directory_iterator(folder)) {
          fs::permissions(entry.path(),
                          fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                          fs::perm_options::remove);
        }
        fs::permissions(folder,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        break;
      }
      case Fault::destination_is_folder:
        if (!named_destination) {
          continue;  // an in-place command's destination is its (regular) input file
        }
        fs::create_directory(work / command.destination);
        break;
      case Fault::missing_folder:
        if (!named_destination) {
          continue;
        }
        arguments.back() = "missing/out";
        break;
    }
    const auto before = snapshot(work);
    const ChildResult result = testing::run_travlok(
        arguments, work.string(), {.file_size_limit = limit, .unprivileged = unprivileged});
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
      if (entry.is_directory()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
    expect_clean_failure(result, before, work, command.label);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjection,
                         ::testing::Values(Fault::write_fails_part_way, Fault::folder_not_writable,
                                           Fault::destination_is_folder, Fault::missing_folder),
                         [](const auto& info) {
                           switch (info.param) {
                             case Fault::write_fails_part_way:
                               return "WriteFailsPartWay";
                             case Fault::folder_not_writable:
                               return "FolderNotWritable";
                             case Fault::destination_is_folder:
                               return "DestinationIsFolder";
                             case Fault::missing_folder:
                               return "MissingFolder";
                           }
                           return "Unknown";
                         });

// A conversion killed at any moment leaves either the complete old or the complete new file.
TEST(CrashSafety, KilledInPlaceConversionLeavesOldOrNewFile) {
  TempDir dir;
  ImageRecord image = quenor_image(false, 6'000'000);
  write_srecord_image(dir.file("original.s19"), image, false);
  const Bytes old_file = read_file(dir.file("original.s19"));
  fs::copy_file(dir.file("original.s19"), dir.file("converted"));
  // Kill moments are spread over the time a whole conversion takes on this machine.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(testing::run_travlok({"converted"}, dir.path().string()).exit_status, 0);
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  const Bytes new_file = read_file(dir.file("converted"));
  ASSERT_NE(old_file, new_file);

  std::mt19937 random(7);
  int killed_midway = 0;
  constexpr int ATTEMPTS = 40;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const fs::path work = dir.path() / ("run" + std::to_string(attempt));
    fs::create_directory(work);
    fs::copy_file(dir.file("original.s19"), work / "image");
    const auto kill_after = std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(1, duration.count())(random));
    const ChildResult run =
        testing::run_travlok({"image"}, work.string(), {.kill_after = kill_after});
    killed_midway += run.killed ? 1 : 0;
    const Bytes now = read_file((work / "image").string());
    EXPECT_TRUE(now == old_file || now == new_file) << "attempt " << attempt;
    fs::remove_all(work);
  }
  RecordProperty("killed_midway", killed_midway);
  // Kills that all came after the end would test nothing. They are spread over the length of one
  // conversion, so most land while it runs.
  EXPECT_GE(killed_midway, ATTEMPTS / 4);
}

}  // namespace
}  // namespace travlok
