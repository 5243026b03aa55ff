// S-record files written by travlok, read by objcopy and by srec_cat.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "external_tools.hpp"
#include "support/test_support.hpp"

namespace travlok::interop {
namespace {

using testing::read_file;
using testing::run_travlok;
using testing::TempDir;

// One image for travlok to write: its size in bytes, the address its first byte loads at and its
// entry address, each checked against what the external tools read back.
struct ImageCase {
  const char* label;
  std::size_t size;
  std::uint32_t load_address;
  std::uint32_t entry_address;
};

// Converts a binary image file of the case's image into the S-record file image.srec in `dir`.
Bytes write_travlok_srecord(const ImageCase& c, const TempDir& dir) {
  ImageRecord image;
  set_name(image, std::string_view("probe"));
  image.load_address = c.load_address;
  image.entry_address = c.entry_address;
  image.data = firmware_bytes(c.size);
  // The copy is taken before image is moved into store_binary_image, so the caller can compare the
  // tools' output with it.
  const Bytes data = image.data;
  store_binary_image(dir.file("image.bin"), std::move(image));

  const auto converted = run_travlok({"image.bin", "image.srec"}, dir.path());
  EXPECT_EQ(converted.exit_status, 0) << converted.standard_output;
  EXPECT_EQ(converted.standard_output,
            "Reading binary file image.bin\nWriting SREC file image.srec\n");
  return data;
}

// Returns the rest of the line after the first occurrence of label; when label is missing, it
// records a test failure and returns an empty string.
std::string field(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << label << "\" in:\n" << text;
    return {};
  }
  const std::size_t start = at + label.size();
  // When the line has no newline after it, find gives npos and substr takes the text to its end.
  return text.substr(start, text.find('\n', start) - start);
}

std::uint32_t parse_hex(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoull(text, nullptr, 16));
}

class TravlokOutput : public ::testing::TestWithParam<ImageCase> {};

// objcopy's raw binary output keeps only the bytes in address order, so the section listing and
// the start address check where those bytes sit.
TEST_P(TravlokOutput, ObjcopyReadsTheImageBytesAtTheLoadAddress) {
  TRAVLOK_REQUIRE_TOOL("objcopy");
  TRAVLOK_REQUIRE_TOOL("objdump");
  const ImageCase& c = GetParam();
  TempDir dir;
  const Bytes data = write_travlok_srecord(c, dir);

  const CommandResult extracted =
      run_shell("objcopy -I srec -O binary image.srec extracted.raw", dir.path());
  ASSERT_EQ(extracted.exit_status, 0) << extracted.output;
  EXPECT_EQ(read_file(dir.file("extracted.raw")), data);

  const CommandResult sections = run_shell("objdump -h image.srec", dir.path());
  ASSERT_EQ(sections.exit_status, 0) << sections.output;
  // After the section name, an objdump -h row gives the size and then the address, both in
  // hexadecimal.
  std::istringstream fields(field(sections.output, " .sec1 "));
  std::string size, address;
  fields >> size >> address;
  EXPECT_EQ(parse_hex(size), c.size);
  EXPECT_EQ(parse_hex(address), c.load_address);
  EXPECT_EQ(sections.output.find(".sec2"), std::string::npos) << "one contiguous range";

  const CommandResult header = run_shell("objdump -f image.srec", dir.path());
  EXPECT_EQ(parse_hex(field(header.output, "start address 0x")), c.entry_address);
}

TEST_P(TravlokOutput, SrecCatReadsTheImageBytesAtTheLoadAddress) {
  TRAVLOK_REQUIRE_TOOL("srec_cat");
  TRAVLOK_REQUIRE_TOOL("srec_info");
  const ImageCase& c = GetParam();
  TempDir dir;
  const Bytes data = write_travlok_srecord(c, dir);

  // Shifted back by the load address, the bytes land at offset 0 of the raw file only if every
  // record sits at its right address.
  const CommandResult extracted =
      run_shell("srec_cat image.srec -offset -" + hex(c.load_address) + " -o extracted.raw -binary",
                dir.path());
  ASSERT_EQ(extracted.exit_status, 0) << extracted.output;
  EXPECT_EQ(read_file(dir.file("extracted.raw")), data);

  const CommandResult info = run_shell("srec_info image.srec", dir.path());
  ASSERT_EQ(info.exit_status, 0) << info.output;
  EXPECT_EQ(field(info.output, "Header: "), "\"probe\"");
  EXPECT_EQ(parse_hex(field(info.output, "Execution Start Address: ")), c.entry_address);
  unsigned first = 0, last = 0;
  // Both ends of the Data range must parse, or the check below has nothing to compare.
  ASSERT_EQ(std::sscanf(field(info.output, "Data:").c_str(), " %x - %x", &first, &last), 2)
      << info.output;
  EXPECT_EQ(first, c.load_address);
  // For the firmware case, 0x40000 + 70000 - 1 is 0x5116F; for the top-of-address-space case, the
  // sum reaches exactly 0xFFFFFFFF.
  EXPECT_EQ(last, c.load_address + c.size - 1);
  // Equal first and last positions mean that Data: occurs once.
  EXPECT_EQ(info.output.find("Data:"), info.output.rfind("Data:")) << "one contiguous range";
}

// Sizes 21 and 22 sit on either side of what the labels call one full line. The first case puts a
// single byte at address 0, and the last case fills the address space up to 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Interop, TravlokOutput,
                         ::testing::Values(ImageCase{"one_byte_at_zero", 1, 0, 0},
                                           ImageCase{"one_full_line", 21, 0x1000, 0x1000},
                                           ImageCase{"one_byte_past_a_line", 22, 0x1000, 0x1004},
                                           ImageCase{"firmware", 70000, 0x40000, 0x40400},
                                           ImageCase{"ends_at_top_of_address_space", 4096,
                                                     0xFFFFF000, 0xFFFFFFFC}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace travlok::interop
