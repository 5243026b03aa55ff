// The command line and standard output, as the operating system hands them over.
#pragma once

#include <string>
#include <vector>

namespace travlok {

// The command-line arguments as UTF-8, the program name first. On Windows the arguments are read
// again from the UTF-16 command line, since `argv` holds them in the ANSI code page, which cannot
// represent every file name; elsewhere they are `argv` as it stands.
std::vector<std::string> command_line_arguments(int argc, const char* const* argv);

// Makes standard output carry exactly the bytes the tool prints. On Windows "\n" stays "\n" (no
// CR LF, the same bytes as on every other system) and a console shows the UTF-8 of file names
// as typed; elsewhere nothing needs doing.
void prepare_standard_output();

}  // namespace travlok
