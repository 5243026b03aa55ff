#include "common/os_file.hpp"
#include "front/commands.hpp"

int main(int argc, char** argv) {
  // Before any file is opened: closed standard streams, SIGPIPE, and the signals that remove a
  // temporary file.
  travlok::os::prepare_process();
  return travlok::run_command_line(argc, argv);
}
