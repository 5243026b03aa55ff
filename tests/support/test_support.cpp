/*
 * Test helpers for temporary folders, whole-file reads and writes, hex and random byte buffers,
 * image records, captured standard output and fatal-error messages. Most of the code runs child
 * processes. On POSIX, run_child forks and sends the child's standard output and error to
 * temporary files. It then applies ChildLimits, runs a callback, and collects the exit status, the
 * output and a message passed back through a close-on-exec pipe; run_in_child and run_travlok both
 * go through it. On Windows, run_travlok builds a quoted command line and starts the executable
 * with CreateProcessW, giving it inherited temporary files for its output.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "common/utf16.hpp"
#include "support/launcher.hpp"

namespace travlok::testing {

namespace {

#if !defined(_WIN32)

// Reads everything from `fd` until its end.
std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  // Reads 4096-byte pieces until read returns 0 (end of file) or an error other than EINTR. An
  // interrupted read is retried, so a signal does not cut the text short; on any other error, the
  // text read so far is returned.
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
  // Zero means "no limit" in every ChildLimits field. SIGXFSZ is ignored first, so a write beyond
  // the limit fails with an error instead of killing the child. The soft and hard limits are both
  // set to the value.
  if (limits.file_size_limit != 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limits.file_size_limit, limits.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return false;
    }
  }
  if (limits.memory_headroom != 0) {
    std::size_t pages = 0;
    // The first field of /proc/self/statm is the current address-space size in pages. For example,
    // 5000 pages of 4096 bytes plus 1048576 bytes of headroom gives a limit of 21528576 bytes. If
    // the file cannot be read, pages stays 0 and setup fails before setrlimit is called.
    std::ifstream("/proc/self/statm") >> pages;
    const auto size = static_cast<rlim_t>(
        pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + limits.memory_headroom);
    const rlimit limit{size, size};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      return false;
    }
  }
  // Only a root process switches to nobody. The group is changed before the user, because after
  // setuid the process could no longer change its group.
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
  // Temporary files rather than pipes hold the output, so the child cannot block on a full pipe
  // while the parent sleeps or waits. The failure pipe is close-on-exec, so an executed program
  // does not keep its write end.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int failure_pipe[2] = {-1, -1};
  if (out == nullptr || err == nullptr || ::pipe2(failure_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("tmpfile or pipe failed");
  }
  // Flushing before fork keeps buffered parent output from being written a second time by the
  // child.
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
    // 127 is reached only if `child` returns.
    child(failure_pipe[1]);
    ::_exit(127);
  }
  ::close(failure_pipe[1]);
  // The parent sleeps the whole time even if the child ends earlier. An exited child stays
  // unreaped until waitpid, so the SIGKILL still targets that same process.
  if (limits.kill_after.count() > 0) {
    std::this_thread::sleep_for(limits.kill_after);
    ::kill(pid, SIGKILL);
  }
  ChildResult result;
  // The parent has closed its write end, and the child's copy goes away when it exits or execs, so
  // drain ends at that point.
  result.failure = drain(failure_pipe[0]);
  ::close(failure_pipe[0]);
  int status = 0;
  // waitpid is repeated only when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal, including the parent's SIGKILL, gives killed true and exit_status -1. A normal exit
  // gives its status, such as 1 after a FatalError in run_in_child.
  result.killed = WIFSIGNALED(status);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_NE(result.exit_status, SETUP_FAILED) << "the child could not apply its limits";
  ::lseek(::fileno(out), 0, SEEK_SET);
  ::lseek(::fileno(err), 0, SEEK_SET);
  // The child's writes moved the shared file offsets, so the rewinds above are needed to read from
  // the start.
  result.standard_output = drain(::fileno(out));
  result.standard_error = drain(::fileno(err));
  // tmpfile files are deleted when they are closed.
  std::fclose(out);
  std::fclose(err);
  return result;
}

#else

// Quotes `argument` for the command line of a Windows program, as its C runtime splits it.
std::wstring quoted_argument(const std::wstring& argument) {
  // An argument with no space, tab or quote passes unchanged, backslashes included. An empty
  // argument still gets quotes, so it stays an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  // Example: `say "hi"\` becomes `"say \"hi\"\\"`. Each quote gets one backslash, and the trailing
  // backslash is doubled so it does not escape the closing quote.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are doubled only before a quote.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// A file for a child's output, inherited by the child; it goes when closed.
HANDLE inheritable_temporary_file() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // With 0 as the unique number, GetTempFileNameW creates an empty file under a new name, which
  // CreateFileW then reopens.
  if (::GetTempPathW(MAX_PATH + 1, folder) == 0 ||
      ::GetTempFileNameW(folder, L"tlk", 0, name) == 0) {
    throw std::runtime_error("GetTempFileName failed");
  }
  // An inheritable handle reaches the child because CreateProcessW is called with inheritance on.
  // FILE_FLAG_DELETE_ON_CLOSE removes the file once all handles are closed.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE file = ::CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("CreateFile failed for a child's output");
  }
  return file;
}

// Rewinds because the child's writes moved the shared file pointer, then reads until ReadFile
// fails or returns zero bytes.
std::string read_back(HANDLE file) {
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    text.append(chunk, got);
  }
  return text;
}

#endif

}  // namespace

TempDir::TempDir() {
#if defined(_WIN32)
  std::random_device seed;
  // create_directory returns false when the name exists, so a clash leads to another random name,
  // for up to 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() /
                           ("travlok-test-" + std::to_string(seed()) + std::to_string(seed()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be created");
#else
  // mkdtemp replaces the six X characters to form a new name and creates the folder with
  // owner-only permissions; data() gives it a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "travlok-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  // Errors are ignored because a destructor must not throw; a folder that is already gone is left
  // alone.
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
  // The stream is checked after the write; a failed open also ends in the exception, because
  // writing to a failed stream sets its failure state.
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

ReplacedAndInPlace write_replaced_and_in_place(
    const TempDir& dir, const std::string& extension,
    const std::function<void(const std::string&)>& write) {
  const std::string replaced = dir.file("replaced" + extension);
  const std::string in_place = dir.file("in_place" + extension);
  // replaced does not exist beforehand, while in_place does and gets a second name through a hard
  // link. That way `write` meets one new name and one file with two names.
  write_file(in_place, "old");
  std::filesystem::create_hard_link(in_place, dir.file("second_name" + extension));
  // Whatever each write prints is captured and discarded.
  captured_stdout([&] { write(replaced); });
  captured_stdout([&] { write(in_place); });
  return {replaced, read_file(replaced), read_file(in_place)};
}

Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  int high = -1;
  // A character that is not a hex digit is skipped, so "42 30 03" and "423003" give the same three
  // bytes. A final unpaired digit is dropped. For example, '4' then '2' gives 4*16+2 = 66.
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
    // Each byte takes the low 8 bits of one 32-bit draw.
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
  // directory_iterator leaves out . and .., and each subfolder counts as one entry.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits. If
  // stat fails, info stays zeroed and 0 is returned.
  return info.st_mode & 07777;
}

std::string failure_message(const std::function<void()>& action) {
  try {
    // Only FatalError is caught; any other exception reaches the test.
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
    // On an exception, the capture is ended and its text discarded before rethrowing, so stdout is
    // restored. The flush first moves buffered C output into the capture.
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

Outcome outcome_of(const std::function<void()>& action) {
  Outcome outcome;
  // The FatalError is caught inside the captured action, so captured_stdout returns normally and
  // keeps what was printed before the failure.
  outcome.output = captured_stdout([&] {
    try {
      action();
    } catch (const FatalError& failure) {
      outcome.error = failure.what();
    }
  });
  return outcome;
}

#if !defined(_WIN32)

ChildResult run_in_child(const std::function<void()>& action, const ChildLimits& limits) {
  // An empty working directory keeps the parent's folder.
  return run_child(limits, "", [&](int failure_channel) {
    int status = 0;
    try {
      action();
    } catch (const FatalError& error) {
      // The tool's form goes to the redirected stdout. The bare message goes through the pipe, and
      // a short write there ends the child with SETUP_FAILED.
      std::printf("Error: %s\n", error.what());
      const std::string_view message = error.what();
      if (::write(failure_channel, message.data(), message.size()) !=
          static_cast<ssize_t>(message.size())) {
        ::_exit(SETUP_FAILED);
      }
      status = 1;
    }
    // _exit does not flush stdio buffers, so stdout is flushed first.
    std::fflush(stdout);
    ::_exit(status);
  });
}

std::vector<std::string> travlok_command() {
  std::vector<std::string> words(LAUNCHER_WORDS.begin(), LAUNCHER_WORDS.end());
  words.emplace_back(EXECUTABLE_PATH);
  return words;
}

ChildResult run_travlok(const std::vector<std::string>& arguments,
                        const std::filesystem::path& working_directory, const ChildLimits& limits) {
  std::vector<std::string> words = travlok_command();
  words.insert(words.end(), arguments.begin(), arguments.end());
  // argv points into the child's copy of `words`, which stays valid until execvp replaces the
  // process. execvp searches PATH when the first word has no slash.
  return run_child(limits, working_directory.string(), [&](int /*failure_channel*/) {
    std::vector<char*> argv;
    for (auto& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  });
}

#else

ChildResult run_in_child(const std::function<void()>&, const ChildLimits&) {
  ADD_FAILURE() << "running a function in a child process needs fork()";
  return {};
}

std::vector<std::string> travlok_command() {
  // Absolute, so that it still names the executable in the child's working folder.
  return {std::filesystem::absolute(EXECUTABLE_PATH).string()};
}

ChildResult run_travlok(const std::vector<std::string>& arguments,
                        const std::filesystem::path& working_directory, const ChildLimits& limits) {
  // Only kill_after can be honoured here.
  if (limits.file_size_limit != 0 || limits.memory_headroom != 0 || limits.unprivileged) {
    ADD_FAILURE() << "Windows has no file size or address space limits and no user nobody";
    return {};
  }
  std::wstring command_line;
  // The first word gets no leading space, and each later argument is preceded by one.
  for (const auto& word : travlok_command()) {
    command_line += quoted_argument(to_wide(word));
  }
  for (const auto& argument : arguments) {
    command_line += L" " + quoted_argument(to_wide(argument));
  }
  const HANDLE out = inheritable_temporary_file();
  const HANDLE err = inheritable_temporary_file();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // No standard input is given; the child's stdout and stderr go to the inheritable temporary
  // files.
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring folder = working_directory.wstring();
  std::fflush(stdout);
  ChildResult result;
  // Wine now and then fails a start with ERROR_INTERNAL_ERROR before the child runs at all; the
  // start is tried again then, which cannot hide anything the tool does.
  bool started = false;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), &startup, &process) != 0;
    start_error = started ? 0 : ::GetLastError();
    // Success leaves start_error at 0, which also ends the loop.
    if (start_error != ERROR_INTERNAL_ERROR) {
      break;
    }
  }
  if (!started) {
    ADD_FAILURE() << "CreateProcess failed with error " << start_error;
  } else {
    if (limits.kill_after.count() > 0) {
      // kill_after is in microseconds and the wait takes milliseconds, so 2500000 becomes 2500. A
      // value under 1000 becomes 0, which only checks once.
      const auto milliseconds = static_cast<DWORD>(limits.kill_after.count() / 1000);
      if (::WaitForSingleObject(process.hProcess, milliseconds) == WAIT_TIMEOUT) {
        // killed is set only when TerminateProcess succeeds. The infinite wait below makes sure
        // the exit code is final before it is read.
        result.killed = ::TerminateProcess(process.hProcess, 1) != 0;
      }
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    result.exit_status = result.killed ? -1 : static_cast<int>(status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // The process has ended, so all of its output is in the files.
    result.standard_output = read_back(out);
    result.standard_error = read_back(err);
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  return result;
}

#endif

}  // namespace travlok::testing
