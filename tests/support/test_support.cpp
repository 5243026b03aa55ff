#include "support/test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace travlok::testing {

namespace {

// Reads everything from `fd` until its end.
std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// Applies `limits` in the child; false when one of them cannot be had.
bool apply_limits(const ChildLimits& limits) {
  if (limits.file_size_limit != 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limits.file_size_limit, limits.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return false;
    }
  }
  if (limits.memory_headroom != 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto size = static_cast<rlim_t>(
        pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + limits.memory_headroom);
    const rlimit limit{size, size};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      return false;
    }
  }
  if (limits.unprivileged && ::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
      return false;
    }
  }
  return true;
}

// Exit status of a child that could not set itself up.
constexpr int SETUP_FAILED = 125;

// Forks; the child redirects its output into temporary files, changes to `working_directory`
// (unless empty), applies `limits` and runs `child`, which never returns and may write a failure
// message to the descriptor it is given. The parent waits (or kills the child when the limits say
// so) and collects the output.
ChildResult run_child(const ChildLimits& limits, const std::string& working_directory,
                      const std::function<void(int)>& child) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int failure_pipe[2] = {-1, -1};
  if (out == nullptr || err == nullptr || ::pipe2(failure_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("tmpfile or pipe failed");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::close(failure_pipe[0]);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    // The folder is entered before an unprivileged child gives up the right to enter it.
    if ((!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) ||
        !apply_limits(limits)) {
      ::_exit(SETUP_FAILED);
    }
    child(failure_pipe[1]);
    ::_exit(127);
  }
  ::close(failure_pipe[1]);
  if (limits.kill_after.count() > 0) {
    std::this_thread::sleep_for(limits.kill_after);
    ::kill(pid, SIGKILL);
  }
  ChildResult result;
  result.failure = drain(failure_pipe[0]);
  ::close(failure_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.killed = WIFSIGNALED(status);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_NE(result.exit_status, SETUP_FAILED) << "the child could not apply its limits";
  ::lseek(::fileno(out), 0, SEEK_SET);
  ::lseek(::fileno(err), 0, SEEK_SET);
  result.standard_output = drain(::fileno(out));
  result.standard_error = drain(::fileno(err));
  std::fclose(out);
  std::fclose(err);
  return result;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "travlok-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back any permission a test took away, so that everything can be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  return (path_ / name).string();
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

void write_file(const std::string& path, std::string_view text) {
  write_file(path, to_bytes(text));
}

Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  int high = -1;
  for (const char c : hex) {
    int value = -1;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  return bytes;
}

Bytes random_bytes(std::size_t size, std::mt19937& random) {
  Bytes bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  return random_bytes(size, random);
}

ImageRecord make_image(std::span<const std::uint8_t> name, std::uint32_t load, std::uint32_t entry,
                       Bytes data) {
  ImageRecord image;
  set_name(image, name);
  image.load_address = load;
  image.entry_address = entry;
  image.data = std::move(data);
  return image;
}

ImageRecord make_image(std::string_view name, std::uint32_t load, std::uint32_t entry, Bytes data) {
  return make_image(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()),
                    load, entry, std::move(data));
}

std::size_t entries_in(const TempDir& dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

std::string failure_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& error) {
    return error.what();
  }
  ADD_FAILURE() << "expected a failure, but the action completed";
  return "";
}

std::string captured_stdout(const std::function<void()>& action) {
  ::testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

Outcome outcome_of(const std::function<void()>& action) {
  Outcome outcome;
  outcome.output = captured_stdout([&] {
    try {
      action();
    } catch (const FatalError& failure) {
      outcome.error = failure.what();
    }
  });
  return outcome;
}

ChildResult run_in_child(const std::function<void()>& action, const ChildLimits& limits) {
  return run_child(limits, "", [&](int failure_channel) {
    int status = 0;
    try {
      action();
    } catch (const FatalError& error) {
      std::printf("Error: %s\n", error.what());
      const std::string_view message = error.what();
      if (::write(failure_channel, message.data(), message.size()) !=
          static_cast<ssize_t>(message.size())) {
        ::_exit(SETUP_FAILED);
      }
      status = 1;
    }
    std::fflush(stdout);
    ::_exit(status);
  });
}

ChildResult run_travlok(const std::vector<std::string>& arguments,
                        const std::string& working_directory, const ChildLimits& limits) {
  return run_child(limits, working_directory, [&](int /*failure_channel*/) {
    std::vector<char*> argv;
    std::string program = TRAVLOK_EXECUTABLE_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  });
}

}  // namespace travlok::testing
