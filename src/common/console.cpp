#include "common/console.hpp"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/utf16.hpp"
#endif

namespace travlok {

#if defined(_WIN32)

namespace {

// The console's output code page before the tool switched it to UTF-8, given back at exit: the
// code page belongs to the console, which outlives the tool.
UINT previous_output_code_page = 0;

void restore_output_code_page() {
  std::fflush(stdout);
  ::SetConsoleOutputCP(previous_output_code_page);
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  if (!wide || count != argc) {
    // Not expected; the ANSI arguments are still better than none.
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    arguments.push_back(from_wide(wide.get()[i]));
  }
  return arguments;
}

void prepare_standard_output() {
  _setmode(_fileno(stdout), _O_BINARY);
  DWORD mode = 0;
  if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0) {
    previous_output_code_page = ::GetConsoleOutputCP();
    if (previous_output_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0) {
      std::atexit(restore_output_code_page);
    }
  }
}

#else

std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_output() {}

#endif

}  // namespace travlok
