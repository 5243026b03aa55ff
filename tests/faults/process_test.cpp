// How the tool behaves as a process among others: signals while it writes, a reader that goes
// away, closed standard streams, and a FIFO as its source.
#include <gtest/gtest.h>

#if defined(_WIN32)

// Signals, FIFOs and numbered descriptors are POSIX; on Windows the console's Ctrl+C takes the
// place of the signals, and tests/windows/interrupt.sh shows it under Wine.
TEST(Process, PosixOnly) {
  GTEST_SKIP() << "POSIX signals, FIFOs and descriptors: none on Windows";
}

#else

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "srec/srecord_image.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

const std::string EXAMPLE = std::string(TRAVLOK_SOURCE_DIR) + "/examples/blink.s19";

struct Spawn {
  std::vector<std::string> arguments;
  std::string folder;
  std::string output_file;          // standard output goes here ("" for /dev/null)
  std::vector<int> closed_streams;  // standard streams that the tool starts with closed
};

pid_t spawn(const Spawn& spawn) {
  std::vector<std::string> words = testing::travlok_command();
  words.insert(words.end(), spawn.arguments.begin(), spawn.arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string output = spawn.output_file.empty() ? "/dev/null" : spawn.output_file;
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::chdir(spawn.folder.c_str()) != 0) {
      ::_exit(126);
    }
    ::close(fd);
    for (const int stream : spawn.closed_streams) {
      ::close(stream);
    }
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      ::signal(number, SIG_DFL);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The wait status of `pid`, killing it first if it has not ended within `limit`.
int wait_for(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the tool hangs";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

// An S-record file of a few megabytes, whose compression takes a while.
void write_large_srecord(const std::string& path) {
  ImageRecord image;
  set_name(image, "large");
  image.load_address = 0x40000;
  image.entry_address = 0x40000;
  std::mt19937 random(3);
  image.data.resize(4'000'000);
  for (std::size_t i = 0; i < image.data.size(); ++i) {
    image.data[i] = static_cast<std::uint8_t>(i % 64 < 24 ? i % 5 : random());
  }
  testing::captured_stdout([&] { write_srecord_image(path, image, false); });
}

// The reference result of converting `source` into a binary image file.
Bytes converted(const std::string& source) {
  TempDir dir;
  fs::copy_file(source, dir.file("in.s19"));
  EXPECT_EQ(testing::run_travlok({"in.s19", "out.bin"}, dir.path().string()).exit_status, 0);
  return read_file(dir.file("out.bin"));
}

class CleanupSignal : public ::testing::TestWithParam<int> {};

// Interrupted while the temporary file exists, the tool removes it and ends by the signal; the
// destination is the complete old file (or the new one, had the rename just happened).
TEST_P(CleanupSignal, RemovesTheTemporaryFileAndEndsByTheSignal) {
  const int signal_number = GetParam();
  TempDir dir;
  write_large_srecord(dir.file("image.s19"));
  const Bytes old_file = read_file(dir.file("image.s19"));
  const pid_t pid = spawn({{"-cb", "image.s19"}, dir.path().string(), "", {}});

  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      seen = seen || entry.path().filename().string().rfind(".image.s19.tmp-", 0) == 0;
    }
  }
  ASSERT_TRUE(seen) << "no temporary file appeared";
  ::kill(pid, signal_number);
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal_number);
  EXPECT_EQ(testing::entries_in(dir), 1U) << "the temporary file was left";
  const Bytes now = read_file(dir.file("image.s19"));
  EXPECT_TRUE(now == old_file || (now.size() > 2 && now[0] == 'B' && now[1] == '1'));
}

INSTANTIATE_TEST_SUITE_P(Signals, CleanupSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           switch (info.param) {
                             case SIGINT:
                               return "SIGINT";
                             case SIGTERM:
                               return "SIGTERM";
                             default:
                               return "SIGHUP";
                           }
                         });

// A FIFO destination whose reader goes away gives an error line and status 1, not death by
// SIGPIPE.
TEST(Process, VanishedReaderIsAFailedWrite) {
  TempDir dir;
  TempDir logs;
  write_large_srecord(dir.file("image.s19"));
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // Open before the tool, so that its open for writing finds a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const pid_t pid = spawn({{"image.s19", "fifo"}, dir.path().string(), logs.file("out"), {}});
  pollfd wanted{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&wanted, 1, 20'000), 1);
  char some[100];
  EXPECT_GT(::read(reader, some, sizeof some), 0);
  ::close(reader);
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(text_of(logs.file("out")),
            "Reading S-record file image.s19\nWriting binary file fifo\n"
            "Error: Could not write to destination file\n");
}

// With standard output closed, no file the tool opens may take its place: the progress text,
// longer than one stdio buffer thanks to the long paths, would end up in the result.
TEST(Process, ClosedStandardStreamsAreNotTakenByFiles) {
  const Bytes reference = converted(EXAMPLE);
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    TempDir dir;
    fs::path folder;
    for (int depth = 0; depth < 10; ++depth) {
      folder /= std::string(250, static_cast<char>('a' + depth));
    }
    fs::create_directories(dir.path() / folder);
    fs::copy_file(EXAMPLE, dir.path() / folder / "in.s19");
    const std::string in = (folder / "in.s19").string();
    const std::string out = (folder / "out.bin").string();
    const pid_t pid = spawn({{in, out}, dir.path().string(), "", closed});
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << closed.size();
    EXPECT_EQ(read_file((dir.path() / out).string()), reference) << closed.size();
  }
}

// A FIFO source is opened once and read to its end: the tool neither hangs nor fails.
TEST(Process, FifoSourceIsReadThroughOneOpen) {
  const Bytes reference = converted(EXAMPLE);
  const Bytes content = read_file(EXAMPLE);
  for (int run = 0; run < 5; ++run) {
    TempDir dir;
    const std::string fifo = dir.file("f");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const pid_t pid = spawn({{"f", "out.bin"}, dir.path().string(), "", {}});
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) {
        EXPECT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(fd);
      }
    });
    const int status = wait_for(pid, std::chrono::seconds(10));
    if (!WIFEXITED(status)) {
      // Unblock the writer's open, should the tool never have opened the FIFO again.
      ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    }
    writer.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir.file("out.bin")), reference);
  }
}

}  // namespace
}  // namespace travlok

#endif  // defined(_WIN32)
