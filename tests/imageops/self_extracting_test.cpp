/*
 * Checks build_self_extracting_image, which reads a boot image and an OS image in any of four
 * stored forms and writes one image in S-record or binary format. In the expected result, the boot
 * data comes first, with the four bytes at offset 964 taken from the OS image. Two big-endian
 * 32-bit words follow, the compressed length K and the OS size, then K bytes of LZRW3-A stream
 * that expand to the OS data. store writes the inputs, read_result reads the result back, and
 * expect_self_extracting checks this layout. The failure tests require exact messages, exact
 * printed lines and that no file is created or altered.
 */
#include "imageops/self_extracting.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "binimage/binary_image.hpp"
#include "common/byte_order.hpp"
#include "lzrw/lzrw3a.hpp"
#include "srec/srecord_image.hpp"
#include "support/expected.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::captured_stdout;
using testing::entries_in;
using testing::failure_message;
using testing::mode_of;
using testing::quenor_image;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The boot image's load and entry addresses, which the result must inherit.
constexpr std::uint32_t BOOT_LOAD = 0x00010000;
constexpr std::uint32_t BOOT_ENTRY = 0x00010100;
// Given to quenor_image for the OS image; the incompressible case writes it by hand at offset 964,
// the word copied into the boot data.
constexpr std::uint32_t OS_PATCH_WORD = 0xC0DE0042;

// How an input image is stored.
enum class Stored { srecord, binary, compressed_srecord, compressed_binary };

const char* stored_name(Stored stored) {
  switch (stored) {
    case Stored::srecord:
      return "srecord";
    case Stored::binary:
      return "binary";
    case Stored::compressed_srecord:
      return "compressed_srecord";
    case Stored::compressed_binary:
      return "compressed_binary";
  }
  return "?";
}

// A compressed S-record file is announced like a plain one, whereas a compressed binary file has
// its own line.
std::string reading_line(Stored stored, const std::string& path) {
  switch (stored) {
    case Stored::srecord:
    case Stored::compressed_srecord:
      return "Reading S-record file " + path + "\n";
    case Stored::binary:
      return "Reading binary file " + path + "\n";
    case Stored::compressed_binary:
      return "Reading compressed binary file " + path + "\n";
  }
  return "";
}

ImageRecord boot_image(std::size_t size = 1500) {
  return quenor_image(size, 0, 3, BOOT_LOAD, BOOT_ENTRY);
}

ImageRecord os_image(std::size_t size = 6000) {
  return quenor_image(size, OS_PATCH_WORD, 7);
}

// Takes the image by value and discards the writer's progress output.
void store(const std::string& path, ImageRecord image, Stored stored) {
  captured_stdout([&] {
    switch (stored) {
      case Stored::srecord:
        write_srecord_image(path, image, false);
        break;
      case Stored::binary:
        write_binary_image(path, image, false);
        break;
      case Stored::compressed_srecord:
        write_srecord_image(path, image, true);
        break;
      case Stored::compressed_binary:
        write_binary_image(path, image, true);
        break;
    }
  });
}

// Reads a result file of either format; `returned` gets the reader's result.
ImageRecord read_result(const std::string& path, std::uint32_t& returned) {
  ImageRecord image;
  const Bytes file = read_file(path);
  captured_stdout([&] {
    returned = file.at(0) == 'S' ? read_srecord_image(path, image) : read_binary_image(path, image);
  });
  return image;
}

// Expands into a buffer of `capacity` bytes with WORK_MEMORY_SIZE bytes of scratch memory, then
// trims it to the length the decompressor reports.
Bytes expand_stream(const std::uint8_t* stream, std::uint32_t length, std::uint32_t capacity) {
  Bytes work(WORK_MEMORY_SIZE);
  Bytes expanded(capacity);
  std::uint32_t expanded_length = 0;
  EXPECT_TRUE(
      lzrw3a_decompress(work.data(), stream, length, expanded.data(), capacity, expanded_length));
  expanded.resize(expanded_length);
  return expanded;
}

// Checks the layout of a self-extracting image built from `boot` and `os` and returns the
// stream length K.
std::uint32_t expect_self_extracting(const ImageRecord& result, const ImageRecord& boot,
                                     const ImageRecord& os) {
  EXPECT_EQ(result.load_address, boot.load_address);
  EXPECT_EQ(result.entry_address, boot.entry_address);
  const std::size_t boot_size = boot.data.size();
  if (result.data.size() < boot_size + 8) {
    ADD_FAILURE() << "result too short: " << result.data.size();
    return 0;
  }
  Bytes patched_boot = boot.data;
  std::copy_n(os.data.begin() + 964, 4, patched_boot.begin() + 964);
  EXPECT_TRUE(std::equal(patched_boot.begin(), patched_boot.end(), result.data.begin()));

  const std::uint32_t stream_length = get_u32_be(result.data.data() + boot_size);
  EXPECT_EQ(get_u32_be(result.data.data() + boot_size + 4), os.data.size());
  EXPECT_EQ(result.data.size(), boot_size + 8 + stream_length);
  if (result.data.size() == boot_size + 8 + stream_length) {
    EXPECT_EQ(expand_stream(result.data.data() + boot_size + 8, stream_length,
                            static_cast<std::uint32_t>(os.data.size())),
              os.data);
  }
  return stream_length;
}

std::string name_of(const ImageRecord& image) {
  return std::string(name_bytes(image).begin(), name_bytes(image).end());
}

// ---------------------------------------------------------------------------------------------

struct BuildCase {
  Stored boot;
  Stored os;
  char format;
  bool with_destination;
};

std::string case_name(const BuildCase& c) {
  return std::string("boot ") + stored_name(c.boot) + ", os " + stored_name(c.os) + ", format " +
         c.format + (c.with_destination ? ", destination given" : ", os file replaced");
}

// Covers 2 boot forms × 4 OS forms × 2 formats × with or without destination = 32 cases. Without a
// destination the OS file itself is replaced, so only two entries remain and it must keep its 0640
// mode; the boot file is never changed.
TEST(SelfExtractingImage, BuildsFromEveryInputKindInBothFormats) {
  std::vector<BuildCase> cases;
  for (const Stored boot : {Stored::srecord, Stored::binary}) {
    for (const Stored os :
         {Stored::srecord, Stored::binary, Stored::compressed_srecord, Stored::compressed_binary}) {
      for (const char format : {'S', 'B'}) {
        for (const bool with_destination : {true, false}) {
          cases.push_back({boot, os, format, with_destination});
        }
      }
    }
  }
  const ImageRecord boot = boot_image();
  const ImageRecord os = os_image();
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(case_name(c));
    TempDir dir;
    const std::string boot_path = dir.file("boot");
    const std::string os_path = dir.file("os");
    store(boot_path, boot, c.boot);
    store(os_path, os, c.os);
    const bool permission_bits = testing::NO_PERMISSION_BITS == nullptr;
    if (permission_bits) {
      ASSERT_EQ(::chmod(os_path.c_str(), 0640), 0);
    }
    const Bytes os_file = read_file(os_path);
    const Bytes boot_file = read_file(boot_path);
    const std::string destination = c.with_destination ? dir.file("quenor.img") : os_path;

    const std::string output = captured_stdout(
        [&] { build_self_extracting_image(boot_path, os_path, destination, c.format); });

    EXPECT_EQ(output, reading_line(c.boot, boot_path) + reading_line(c.os, os_path) + "Compress " +
                          os_path + "\n" +
                          (c.format == 'S' ? "Writing SREC file " : "Writing binary file ") +
                          destination + "\n");
    const Bytes written = read_file(destination);
    ASSERT_GE(written.size(), 2U);
    if (c.format == 'S') {
      EXPECT_EQ(written[0], 'S');
    } else {
      EXPECT_EQ(written[0], 'B');
      EXPECT_EQ(written[1], '0') << "the result is stored uncompressed";
    }
    std::uint32_t returned = 1;
    const ImageRecord result = read_result(destination, returned);
    EXPECT_EQ(returned, 0U) << "no compressed payload around the result";
    // An S-record header holds only twelve name bytes, so in that format the stored name is the
    // destination path cut to 12.
    EXPECT_EQ(name_of(result), c.format == 'S' ? destination.substr(0, 12) : destination);
    const std::uint32_t stream_length = expect_self_extracting(result, boot, os);
    EXPECT_LT(stream_length, os.data.size()) << "the OS image compresses";

    EXPECT_EQ(read_file(boot_path), boot_file);
    if (c.with_destination) {
      EXPECT_EQ(read_file(os_path), os_file);
      EXPECT_EQ(entries_in(dir), 3U);
    } else {
      if (permission_bits) {
        EXPECT_EQ(mode_of(os_path), 0640U) << "the replaced OS file keeps its permissions";
      }
      EXPECT_EQ(entries_in(dir), 2U);
    }
  }
}

// Random data does not compress, so the stream becomes four flag bytes 01 00 00 00 followed by the
// raw OS data. K is then the size plus 4; for 3000 OS bytes and a 1500-byte boot the result is
// 1500 + 8 + 4 + 3000 = 4512 bytes.
TEST(SelfExtractingImage, IncompressibleOsImageIsCopiedBehindFlagBytes) {
  TempDir dir;
  ImageRecord os = os_image(3000);
  os.data = random_bytes(os.data.size(), 12345);
  // The random bytes overwrite the signature at offset 4 and the word at 964, so both are put back
  // to keep the OS image valid.
  put_u32_be(os.data.data() + 4, 0x400);
  put_u32_be(os.data.data() + 964, OS_PATCH_WORD);
  const ImageRecord boot = boot_image();
  store(dir.file("boot"), boot, Stored::binary);
  store(dir.file("os"), os, Stored::binary);

  captured_stdout(
      [&] { build_self_extracting_image(dir.file("boot"), dir.file("os"), dir.file("x"), 'B'); });

  std::uint32_t returned = 0;
  const ImageRecord result = read_result(dir.file("x"), returned);
  ASSERT_EQ(result.data.size(), boot.data.size() + 8 + 4 + os.data.size());
  const std::uint8_t* prefix = result.data.data() + boot.data.size();
  EXPECT_EQ(get_u32_be(prefix), os.data.size() + 4);
  EXPECT_EQ(get_u32_be(prefix + 4), os.data.size());
  EXPECT_EQ(Bytes(prefix + 8, prefix + 12), (Bytes{0x01, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(std::equal(os.data.begin(), os.data.end(), prefix + 12));
}

// 968 = 964 + 4 is the least size that still holds the word at offset 964; one byte less is
// refused below.
TEST(SelfExtractingImage, SmallestImagesThatHoldThePatchWord) {
  TempDir dir;
  const ImageRecord boot = boot_image(968);
  const ImageRecord os = os_image(968);
  store(dir.file("boot"), boot, Stored::binary);
  store(dir.file("os"), os, Stored::srecord);
  captured_stdout(
      [&] { build_self_extracting_image(dir.file("boot"), dir.file("os"), dir.file("x"), 'B'); });
  std::uint32_t returned = 0;
  expect_self_extracting(read_result(dir.file("x"), returned), boot, os);
}

TEST(SelfExtractingImage, NameIsTheDestinationPathCutTo255Bytes) {
  TempDir dir;
  // A path longer than 255 bytes needs folders; each name stays within the file-name limit.
  std::string folder = dir.path().string();
  // Folders of 60 characters are added until the path passes 300 bytes, so each component stays
  // within file-name limits.
  while (folder.size() <= 300) {
    folder += "/" + std::string(60, 'd');
  }
  fs::create_directories(folder);
  const std::string destination = folder + "/quenor.bin";
  store(dir.file("boot"), boot_image(), Stored::binary);
  store(dir.file("os"), os_image(), Stored::binary);

  // Both formats write the same destination in turn; 'B' keeps the first 255 bytes of the path as
  // the name and 'S' the first 12.
  for (const char format : {'B', 'S'}) {
    SCOPED_TRACE(format);
    captured_stdout([&] {
      build_self_extracting_image(dir.file("boot"), dir.file("os"), destination, format);
    });
    std::uint32_t returned = 0;
    const ImageRecord result = read_result(destination, returned);
    EXPECT_EQ(name_of(result), destination.substr(0, format == 'B' ? 255 : 12));
  }
}

// The signature at offset 4 must be 0x400 big-endian, the boot word at 964 must be zero in every
// byte, the OS word there must be nonzero, and both images need at least 968 bytes. Only the two
// reading lines are printed, so the check happens before compression, and two entries mean no
// destination was created and the OS file was not replaced.
TEST(SelfExtractingImage, InvalidImagesAreRefusedBeforeAnythingIsWritten) {
  const auto with_word = [](ImageRecord image, std::size_t offset, std::uint32_t word) {
    put_u32_be(image.data.data() + offset, word);
    return image;
  };
  const struct {
    const char* what;
    ImageRecord boot;
    ImageRecord os;
  } cases[] = {
      {"boot signature wrong", with_word(boot_image(), 4, 0x401), os_image()},
      {"boot signature little-endian", with_word(boot_image(), 4, 0x00040000), os_image()},
      {"OS signature wrong", boot_image(), with_word(os_image(), 4, 0)},
      {"boot patch word set", with_word(boot_image(), 964, 1), os_image()},
      {"boot patch word set in its top byte", with_word(boot_image(), 964, 0x01000000), os_image()},
      {"OS patch word zero", boot_image(), with_word(os_image(), 964, 0)},
      {"boot image one byte too short", boot_image(967), os_image()},
      {"OS image one byte too short", boot_image(), os_image(967)},
      {"boot image empty", boot_image(0), os_image()},
      {"OS image with nothing but its signature", boot_image(), os_image(8)},
  };
  for (const auto& c : cases) {
    for (const bool with_destination : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (with_destination ? ", destination given" : ""));
      TempDir dir;
      const std::string boot_path = dir.file("boot.bin");
      const std::string os_path = dir.file("os.bin");
      store(boot_path, c.boot, Stored::binary);
      store(os_path, c.os, Stored::binary);
      const Bytes boot_file = read_file(boot_path);
      const Bytes os_file = read_file(os_path);
      const std::string destination = with_destination ? dir.file("result.hex") : os_path;

      std::string message;
      const std::string output = captured_stdout([&] {
        message = failure_message(
            [&] { build_self_extracting_image(boot_path, os_path, destination, 'S'); });
      });
      EXPECT_EQ(message, "the source files are no valid quenor files");
      EXPECT_EQ(output,
                "Reading binary file " + boot_path + "\nReading binary file " + os_path + "\n");
      EXPECT_EQ(read_file(boot_path), boot_file);
      EXPECT_EQ(read_file(os_path), os_file);
      EXPECT_EQ(entries_in(dir), 2U);
    }
  }
}

// The boot file is typed and read before the OS file is touched, so a boot failure reports the
// boot error even when the OS path is missing. "Xylophone" starts with neither 'S' nor 'B', and a
// file of one 'S' runs out of bytes. No case may create the result.
TEST(SelfExtractingImage, UnreadableOrUnknownSources) {
  TempDir dir;
  const std::string valid_boot = dir.file("boot.bin");
  store(valid_boot, boot_image(), Stored::binary);
  write_file(dir.file("text"), std::string_view("Xylophone"));
  write_file(dir.file("one byte"), std::string_view("S"));
  const std::string missing = dir.file("missing");

  const struct {
    const char* what;
    std::string boot;
    std::string os;
    std::string message;
    std::string output;
  } cases[] = {
      // The OS file does not exist: it must not even be opened.
      {"boot of unknown type", dir.file("text"), missing, "Unsupported file type for boot file",
       ""},
      {"OS of unknown type", valid_boot, dir.file("text"), "Unsupported file type for quenor file",
       "Reading binary file " + valid_boot + "\n"},
      {"boot missing", missing, valid_boot, "Could not open source file", ""},
      {"OS missing", valid_boot, missing, "Could not open source file",
       "Reading binary file " + valid_boot + "\n"},
      {"boot of one byte", dir.file("one byte"), valid_boot, "Could not read from source file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    const std::string output = captured_stdout([&] {
      message = failure_message(
          [&] { build_self_extracting_image(c.boot, c.os, dir.file("result"), 'B'); });
    });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(output, c.output);
    EXPECT_FALSE(fs::exists(dir.file("result")));
  }
}

}  // namespace
}  // namespace travlok
