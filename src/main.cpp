#include "front/commands.hpp"

int main(int argc, char** argv) {
  return travlok::run_command_line(argc, argv);
}
