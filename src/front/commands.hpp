// The command line and the command routines that it dispatches to.
#pragma once

#include <string>

#include "common/file_io.hpp"

namespace travlok {

// The usage text, printed verbatim.
extern const char USAGE_TEXT[];

// Runs one command line (`argv[0]` is the program name) and returns the exit status. Failures
// are printed as "Error: <message>" on standard output and give status 1.
int run_command_line(int argc, const char* const* argv);

// `source` is the file opened from `source_path` by detect_file_type.
void binary_to_srecord(ByteSource& source, const std::string& source_path,
                       const std::string& destination, bool compress);
void srecord_to_binary(ByteSource& source, const std::string& source_path,
                       const std::string& destination, bool compress);
void convert_to_compressed_srecord(const std::string& source, const std::string& destination);
void convert_to_compressed_binary(const std::string& source, const std::string& destination);

// The report of -v.
void show_file_info(const std::string& path);

}  // namespace travlok
