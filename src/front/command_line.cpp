/*
 * Parses the command line and hands each command to its routine. run_command_line checks that one
 * to four arguments follow the program name, and prints the usage text if not. It turns any
 * exception from dispatch into an "Error:" line with status 1. dispatch chooses by the first
 * argument and checks that command's own argument count. An argument that is no known option is
 * taken as a file to convert into the other format, uncompressed.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "front/commands.hpp"
#include "imageops/inject_name.hpp"
#include "imageops/read_by_type.hpp"
#include "imageops/self_extracting.hpp"

namespace travlok {

const char USAGE_TEXT[] =
    "travlok 2.0\n"
    "S-record <-> binary HEX file converter/compressor\n"
    "\n"
    "Usage: travlok <HEX file> [<destination file>]\n"
    "         convert [compressed] S-record to uncompressed binary format\n"
    "       travlok <BIN file> [<destination file>]\n"
    "         convert [compressed] binary to uncompressed S-record format\n"
    "       travlok -cs <BIN/HEX file> [<destination file>]\n"
    "         convert source file to compressed S-Record format\n"
    "       travlok -cb <BIN/HEX file> [<destination file>]\n"
    "         convert source file to compressed binary format\n"
    "       travlok -i <BIN/HEX file> <new name>\n"
    "         inject a new name into source file\n"
    "       travlok -xs <boot file> <quenor file> [<destination file>]\n"
    "         build selfextracting Quenor image in S-record format\n"
    "       travlok -xb <boot file> <quenor file> [<destination file>]\n"
    "         build selfextracting Quenor image in binary format\n"
    "       travlok -v <BIN/HEX file>\n"
    "         show information about the file format\n";

namespace {

// `arguments` are the command line without the program name.
void dispatch(const std::vector<std::string>& arguments) {
  // run_command_line has already dropped the program name and made sure at least one argument is
  // left, so arguments[0] exists.
  const int count = static_cast<int>(arguments.size());
  const std::string& command = arguments[0];
  const auto argument = [&](int index) { return arguments[static_cast<std::size_t>(index)]; };

  if (command == "-v") {
    if (count != 2) {
      fatal_error(MSG_WRONG_ARGUMENT_COUNT);
    }
    show_file_info(argument(1));
  } else if (command == "-cs" || command == "-cb") {
    if (count != 2 && count != 3) {
      fatal_error(MSG_WRONG_ARGUMENT_COUNT);
    }
    // Without a destination the result goes back to the source path: "-cs a.bin" reads a.bin and
    // writes a.bin.
    const std::string destination = argument(count == 3 ? 2 : 1);
    if (command == "-cs") {
      convert_to_compressed_srecord(argument(1), destination);
    } else {
      convert_to_compressed_binary(argument(1), destination);
    }
  } else if (command == "-i") {
    if (count != 3) {
      fatal_error(MSG_WRONG_ARGUMENT_COUNT);
    }
    // The file is opened once here and that same source is handed on, so the injector reads it
    // from its first byte.
    TypedSource typed = detect_file_type(argument(1));
    switch (typed.type) {
      case 'B':
        inject_name_binary_from(typed.source, argument(1), argument(2));
        break;
      case 'S':
        inject_name_srecord_from(typed.source, argument(1), argument(2));
        break;
      default:
        fatal_error(MSG_UNSUPPORTED_FILE_TYPE);
    }
  } else if (command == "-xs" || command == "-xb") {
    // run_command_line caps the count at 4. With 3 arguments, the Quenor file's own path is also
    // the destination.
    if (count < 3) {
      fatal_error(MSG_WRONG_ARGUMENT_COUNT);
    }
    build_self_extracting_image(argument(1), argument(2), argument(count == 4 ? 3 : 2),
                                command == "-xs" ? 'S' : 'B');
  } else {
    // Here the first argument is a file path. One argument converts the file in place; a second
    // one gives the destination. The file's first byte chooses the direction.
    if (count > 2) {
      fatal_error(MSG_WRONG_ARGUMENT_COUNT);
    }
    const std::string source = argument(0);
    const std::string destination = argument(count == 2 ? 1 : 0);
    TypedSource typed = detect_file_type(source);
    switch (typed.type) {
      case 'B':
        binary_to_srecord(typed.source, source, destination, false);
        break;
      case 'S':
        srecord_to_binary(typed.source, source, destination, false);
        break;
      default:
        fatal_error(MSG_UNSUPPORTED_FILE_TYPE);
    }
  }
}

}  // namespace

int run_command_line(int argc, const char* const* argv) {
  prepare_standard_output();
  std::vector<std::string> arguments = command_line_arguments(argc, argv);
  // std::min keeps an empty argv from wrapping the subtraction: no arguments at all give a count
  // of 0 and the usage text.
  const std::size_t count = arguments.size() - std::min<std::size_t>(arguments.size(), 1);
  if (count < 1 || count > 4) {
    std::fputs(USAGE_TEXT, stdout);
    std::fflush(stdout);
    return 1;
  }
  try {
    arguments.erase(arguments.begin());
    dispatch(arguments);
  } catch (const FatalError& error) {
    std::printf("Error: %s\n", error.what());
    std::fflush(stdout);
    return 1;
  } catch (const std::exception& error) {
    // Every expected failure is a FatalError; anything else still ends with an error line on
    // standard output rather than an abort with a message on standard error.
    std::printf("Error: %s\n", error.what());
    std::fflush(stdout);
    return 1;
  }
  // A failed flush of output that was already printed still makes the run end with status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace travlok
