// The command line and the command routines that it dispatches to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/image.hpp"
#include "common/messages.hpp"

namespace travlok {

// The usage text, printed verbatim.
extern const char USAGE_TEXT[];

// Runs one command line (`argv[0]` is the program name) and returns the exit status. Failures
// are printed as "Error: <message>" on standard output and give status 1.
int run_command_line(int argc, const char* const* argv);

// The first byte of the file: 'B' binary image, 'S' S-record.
char detect_file_type(const std::string& path);

// What read_image_by_type found: the source's type byte and the reader's result (the stored
// payload size of a compressed file, else 0).
struct SourceKind {
  char type;
  std::uint32_t stored_size;
};

// Loads a source of either kind with the reader its type byte names; any other type ends the
// command with `unsupported_message`.
SourceKind read_image_by_type(const std::string& path, ImageRecord& image,
                              std::string_view unsupported_message = MSG_UNSUPPORTED_FILE_TYPE);

void binary_to_srecord(const std::string& source, const std::string& destination, bool compress);
void srecord_to_binary(const std::string& source, const std::string& destination, bool compress);
void convert_to_compressed_srecord(const std::string& source, const std::string& destination);
void convert_to_compressed_binary(const std::string& source, const std::string& destination);

// The report of -v.
void show_file_info(const std::string& path);

}  // namespace travlok
