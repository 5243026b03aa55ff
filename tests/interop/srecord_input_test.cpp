// S-record files written by objcopy and srec_cat, converted by travlok into binary image files.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "external_tools.hpp"
#include "support/test_support.hpp"

namespace travlok::interop {
namespace {

using testing::read_file;
using testing::run_travlok;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t FIRMWARE_SIZE = 300 * 1024;

// A small program whose .text section is the image; linked position-independent, so that .text
// lies low enough for objcopy to choose S1 records.
constexpr std::string_view PROBE_SOURCE = R"(
static const char banner[] = "travlok interoperability probe";
static unsigned checksum(const char* text) {
  unsigned sum = 0;
  while (*text != 0) {
    sum = sum * 31U + static_cast<unsigned char>(*text++);
  }
  return sum;
}
int main() { return static_cast<int>(checksum(banner) & 0x7FU); }
)";

enum class Input { firmware, elf_text };

struct Source {
  std::string file;
  std::string input_options;  // how objcopy is told what to take from `file`
};

// Writes the input that objcopy starts from into `dir`; an empty file name means "skip".
Source make_source(Input input, const TempDir& dir, std::string& skip_reason) {
  if (input == Input::firmware) {
    write_file(dir.file("firmware.raw"), firmware_bytes(FIRMWARE_SIZE));
    return {"firmware.raw", "-I binary"};
  }
  write_file(dir.file("probe.cpp"), PROBE_SOURCE);
  const CommandResult built = run_shell(
      std::string(TRAVLOK_INTEROP_CXX) + " -O1 -fPIE -pie -o probe probe.cpp", dir.path());
  if (built.exit_status != 0) {
    skip_reason = "the compiler cannot link a program here: " + built.output;
    return {};
  }
  return {"probe", "-j .text"};
}

std::uint32_t parse_hex(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoull(text, nullptr, 16));
}

struct Section {
  std::uint32_t address;
  std::uint32_t size;
};

// The sections objdump sees in an S-record file: one per contiguous run of records.
std::vector<Section> srecord_sections(const std::string& file, const TempDir& dir) {
  const CommandResult listed = run_shell("objdump -h " + file, dir.path());
  EXPECT_EQ(listed.exit_status, 0) << listed.output;
  std::vector<Section> sections;
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, name, size, vma;
    if (fields >> index >> name >> size >> vma && name.starts_with(".sec")) {
      sections.push_back({parse_hex(vma), parse_hex(size)});
    }
  }
  return sections;
}

// The start address objdump reads from the end record.
std::uint32_t srecord_start_address(const std::string& file, const TempDir& dir) {
  const CommandResult shown = run_shell("objdump -f " + file, dir.path());
  EXPECT_EQ(shown.exit_status, 0) << shown.output;
  const std::size_t at = shown.output.find("start address 0x");
  EXPECT_NE(at, std::string::npos) << shown.output;
  return at == std::string::npos ? 0 : parse_hex(shown.output.substr(at + 16, 16));
}

std::string second_line(const std::string& path) {
  const Bytes bytes = read_file(path);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  return line;
}

struct ObjcopyCase {
  const char* label;
  Input input;
  const char* options;
  const char* data_record;  // what objcopy writes with these options, so the case covers it
};

class ObjcopyOutput : public ::testing::TestWithParam<ObjcopyCase> {};

TEST_P(ObjcopyOutput, ConvertsToTheBytesObjcopyExtracts) {
  TRAVLOK_REQUIRE_TOOL("objcopy");
  TRAVLOK_REQUIRE_TOOL("objdump");
  const ObjcopyCase& c = GetParam();
  TempDir dir;
  std::string skip_reason;
  const Source source = make_source(c.input, dir, skip_reason);
  if (source.file.empty()) {
    GTEST_SKIP() << skip_reason;
  }

  const CommandResult extracted =
      run_shell("objcopy " + source.input_options + " -O binary " + source.file + " expected.raw",
                dir.path());
  ASSERT_EQ(extracted.exit_status, 0) << extracted.output;
  const CommandResult written = run_shell("objcopy " + source.input_options + " " + c.options +
                                              " -O srec " + source.file + " image.srec",
                                          dir.path());
  ASSERT_EQ(written.exit_status, 0) << written.output;
  ASSERT_TRUE(second_line(dir.file("image.srec")).starts_with(c.data_record))
      << second_line(dir.file("image.srec"));

  const auto converted = run_travlok({"image.srec", "image.bin"}, dir.path());
  ASSERT_EQ(converted.exit_status, 0) << converted.standard_output;
  EXPECT_EQ(converted.standard_output,
            "Reading S-record file image.srec\nWriting binary file image.bin\n");

  const ImageRecord image = load_binary_image(dir.file("image.bin"));
  const Bytes expected = read_file(dir.file("expected.raw"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(image.data, expected);
  const std::vector<Section> sections = srecord_sections("image.srec", dir);
  ASSERT_EQ(sections.size(), 1U) << "objcopy wrote a contiguous image";
  EXPECT_EQ(image.load_address, sections[0].address);
  EXPECT_EQ(image.entry_address, srecord_start_address("image.srec", dir));
  // objcopy puts the name of the file it writes into the S0 header record.
  EXPECT_EQ(name_of(image), "image.srec");
}

// The longest records that still fit travlok's 99-character line, LF included: 44 data bytes
// with a 2-byte address, 43 with 3 bytes, 42 with 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Interop, ObjcopyOutput,
    ::testing::Values(ObjcopyCase{"firmware_default", Input::firmware, "", "S2"},
                      ObjcopyCase{"firmware_force_s3", Input::firmware, "--srec-forceS3", "S3"},
                      ObjcopyCase{"firmware_len_7", Input::firmware, "--srec-len 7", "S2"},
                      ObjcopyCase{"firmware_high_address_len_32", Input::firmware,
                                  "--change-addresses 0x08000000 --srec-len 32", "S3"},
                      ObjcopyCase{"text_default", Input::elf_text, "", "S1"},
                      ObjcopyCase{"text_len_1", Input::elf_text, "--srec-len 1", "S1"},
                      ObjcopyCase{"text_len_44", Input::elf_text, "--srec-len 44", "S1"},
                      ObjcopyCase{"text_force_s3_len_42", Input::elf_text,
                                  "--srec-forceS3 --srec-len 42", "S3"},
                      ObjcopyCase{"text_s2_len_43", Input::elf_text,
                                  "--change-addresses 0x30000 --srec-len 43", "S2"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ObjcopyOutputLimits, RecordLongerThanALineIsRefusedAndNothingIsWritten) {
  TRAVLOK_REQUIRE_TOOL("objcopy");
  TempDir dir;
  write_file(dir.file("firmware.raw"), firmware_bytes(4096));
  const CommandResult written = run_shell(
      "objcopy -I binary --srec-forceS3 --srec-len 43 -O srec firmware.raw image.srec", dir.path());
  ASSERT_EQ(written.exit_status, 0) << written.output;

  const auto converted = run_travlok({"image.srec", "image.bin"}, dir.path());
  EXPECT_EQ(converted.exit_status, 1);
  EXPECT_EQ(converted.standard_output,
            "Reading S-record file image.srec\nError: Hexadecimal digit expected\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("image.bin")));
}

// srec_cat's options for a file travlok accepts: no count record, and an end record (which
// srec_cat writes only when it has an execution start address). The header is on by default.
constexpr const char* SREC_CAT_ACCEPTED = "-disable=data-count -execution-start-address=0x40000";

struct SrecCatCase {
  const char* label;
  const char* options;
  const char* name;
};

class SrecCatOutput : public ::testing::TestWithParam<SrecCatCase> {};

TEST_P(SrecCatOutput, ConvertsToTheInputBytes) {
  TRAVLOK_REQUIRE_TOOL("srec_cat");
  const SrecCatCase& c = GetParam();
  TempDir dir;
  const Bytes firmware = firmware_bytes(FIRMWARE_SIZE);
  write_file(dir.file("firmware.raw"), firmware);
  const CommandResult written =
      run_shell(std::string("srec_cat firmware.raw -binary -offset 0x40000 -o image.srec ") +
                    SREC_CAT_ACCEPTED + " " + c.options,
                dir.path());
  ASSERT_EQ(written.exit_status, 0) << written.output;

  const auto converted = run_travlok({"image.srec", "image.bin"}, dir.path());
  ASSERT_EQ(converted.exit_status, 0) << converted.standard_output;
  const ImageRecord image = load_binary_image(dir.file("image.bin"));
  EXPECT_EQ(image.data, firmware);
  EXPECT_EQ(image.load_address, 0x40000U);
  EXPECT_EQ(image.entry_address, 0x40000U);
  EXPECT_EQ(name_of(image), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Interop, SrecCatOutput,
    ::testing::Values(SrecCatCase{"default_header", "", "http://srecord.sourceforge.net/"},
                      SrecCatCase{"named", "-header=firmware", "firmware"},
                      // 42 data bytes with a 4-byte address: the longest line that fits.
                      SrecCatCase{"named_longest_s3_lines",
                                  "-header=firmware -address-length=4 -output-block-size=42",
                                  "firmware"}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefusedCase {
  const char* label;
  const char* options;
  const char* message;
};

class SrecCatRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SrecCatRefused, EndsWithItsMessageAndWritesNothing) {
  TRAVLOK_REQUIRE_TOOL("srec_cat");
  const RefusedCase& c = GetParam();
  TempDir dir;
  write_file(dir.file("firmware.raw"), firmware_bytes(4096));
  const CommandResult written = run_shell(
      std::string("srec_cat firmware.raw -binary -offset 0x40000 -o image.srec ") + c.options,
      dir.path());
  ASSERT_EQ(written.exit_status, 0) << written.output;

  const auto converted = run_travlok({"image.srec", "image.bin"}, dir.path());
  EXPECT_EQ(converted.exit_status, 1);
  EXPECT_EQ(converted.standard_output,
            "Reading S-record file image.srec\nError: " + std::string(c.message) + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("image.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Interop, SrecCatRefused,
    ::testing::Values(
        // The default output carries an S5 count record behind the data.
        RefusedCase{"default_output", "", "Unexpected S-record type"},
        RefusedCase{"default_output_with_start_address", "-execution-start-address=0x40000",
                    "Unexpected S-record type"},
        // Without a start address srec_cat writes no end record at all.
        RefusedCase{"no_end_record", "-disable=data-count", "Unexpected end of file"},
        RefusedCase{"no_header", "-data-only", "Header record (S0) expected"},
        RefusedCase{"line_too_long",
                    "-disable=data-count -execution-start-address=0x40000 -address-length=4 "
                    "-output-block-size=43",
                    "Hexadecimal digit expected"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace travlok::interop
