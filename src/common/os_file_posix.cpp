// The file layer's operating system boundary on POSIX systems. Only POSIX calls are used outside
// the feature checks; the Linux extras (write-back hints, huge pages, giving memory back, rename
// without replacement) can all be left out with TRAVLOK_NO_OS_EXTRAS, and the write-back hints
// and huge pages one by one with TRAVLOK_NO_WRITEBACK_HINTS and TRAVLOK_NO_HUGE_PAGES (to
// measure what each is worth).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/os_file.hpp"

namespace travlok::os {

namespace {

int fd_of(FileHandle handle) {
  return static_cast<int>(handle);
}

// ---- The temporary file that the signal handler removes
//
// The handler may run on any thread at any moment, so it only reads this buffer and flag:
// the name is put in place, and the flag raised, with the signals blocked in the thread that
// creates the file (the only thread there is while a destination is being opened).

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
char pending_temporary[8192];
volatile sig_atomic_t temporary_armed = 0;
bool temporary_slot_taken = false;  // by a temporary file that has not yet been removed or renamed

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_armed != 0) {
    ::unlink(pending_temporary);
  }
  ::signal(signal_number, SIG_DFL);
  // Delivered once this handler returns and the signal is unblocked: the process ends by it.
  ::raise(signal_number);
}

// Blocks the cleanup signals in this thread for its lifetime.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : CLEANUP_SIGNALS) {
      sigaddset(&set, number);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

void forget_temporary(const Temporary& temporary) {
  if (temporary_slot_taken && temporary.path == pending_temporary) {
    temporary_armed = 0;
    temporary_slot_taken = false;
  }
}

// ---- Paths

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a file lives under, with every link and "." or ".." resolved; "" when it has none.
std::string real_name(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool posix_close(FileHandle handle) {
  return ::close(fd_of(handle)) == 0;
}

}  // namespace

bool (*close_written_file)(FileHandle handle) = posix_close;

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free descriptor: this one.
      if (::open("/dev/null", O_RDWR) != fd) {
        ::_exit(1);
      }
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  for (const int number : CLEANUP_SIGNALS) {
    struct sigaction current {};
    // A signal that was ignored when the tool started (nohup, background jobs) stays ignored.
    if (::sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    for (const int blocked : CLEANUP_SIGNALS) {
      sigaddset(&action.sa_mask, blocked);
    }
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
  }
}

// ---- Reading

FileHandle open_source(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? NO_FILE : FileHandle{fd};
}

bool describe(FileHandle handle, FileInfo& info) {
  struct stat status {};
  if (::fstat(fd_of(handle), &status) != 0) {
    return false;
  }
  if (S_ISREG(status.st_mode)) {
    info.kind = FileKind::regular;
  } else if (S_ISDIR(status.st_mode)) {
    info.kind = FileKind::directory;
  } else if (S_ISCHR(status.st_mode) && ::isatty(fd_of(handle)) != 0) {
    info.kind = FileKind::terminal;
  } else {
    info.kind = FileKind::other;
  }
  info.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  info.links = static_cast<std::uint64_t>(status.st_nlink);
  info.device = static_cast<std::uint64_t>(status.st_dev);
  info.inode = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

long read(FileHandle handle, std::uint8_t* destination, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(fd_of(handle), destination, count);
    if (got >= 0 || errno != EINTR) {
      return static_cast<long>(got);
    }
  }
}

long read_at(FileHandle handle, std::uint8_t* destination, std::size_t count,
             std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd_of(handle), destination, count, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) {
      return static_cast<long>(got);
    }
  }
}

void close_source(FileHandle handle) noexcept {
  if (handle != NO_FILE) {
    ::close(fd_of(handle));
  }
}

// ---- Writing

Destination open_destination(const std::string& path) {
  const auto open_for_writing = [&](int extra_flags) {
    int fd = -1;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | extra_flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  const int fd = open_for_writing(0);
  if (fd >= 0) {
    return {Opened::existing, FileHandle{fd}};
  }
  if (errno != ENOENT) {
    return {};
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return {errno == ENOENT ? Opened::missing : Opened::refused, NO_FILE};
  }
  if (!S_ISLNK(status.st_mode)) {
    return {};  // the name appeared meanwhile
  }
  // A dangling link: the kernel creates the file it names, as a plain write would, and applies
  // the system's link protection on the way.
  const int created = open_for_writing(O_CREAT);
  return created >= 0 ? Destination{Opened::created, FileHandle{created}} : Destination{};
}

bool create_temporary(const std::string& path, FileHandle original, Temporary& temporary) {
  std::string target = path;
  if (original != NO_FILE) {
    target = real_name(path);
    struct stat named {};
    struct stat opened {};
    if (target.empty() || ::stat(target.c_str(), &named) != 0 ||
        ::fstat(fd_of(original), &opened) != 0 || !same_file(named, opened)) {
      return false;
    }
  }
  std::string base = base_of(target);
  // Keep the temporary name within the usual 255-byte limit of a file name.
  base.resize(std::min<std::size_t>(base.size(), 200));
  std::string pattern = folder_of(target) + "/." + base + ".tmp-XXXXXX";

  const CleanupSignalsBlocked blocked;
  const bool registered = !temporary_slot_taken && pattern.size() < sizeof pending_temporary;
  char* name = pattern.data();
  if (registered) {
    std::memcpy(pending_temporary, pattern.c_str(), pattern.size() + 1);
    name = pending_temporary;
  }
  const int fd = ::mkostemp(name, O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  temporary.handle = fd;
  temporary.path = name;
  temporary.target = std::move(target);
  if (registered) {
    temporary_slot_taken = true;
    temporary_armed = 1;
  }
  if (original == NO_FILE && ::fchmod(fd, 0666 & ~current_umask()) != 0) {
    ::close(fd);
    temporary.handle = NO_FILE;
    remove_temporary(temporary);
    return false;
  }
  return true;
}

bool carry_owner_and_mode(FileHandle temporary, FileHandle original) {
  struct stat old_file {};
  struct stat new_file {};
  if (::fstat(fd_of(original), &old_file) != 0 || ::fstat(fd_of(temporary), &new_file) != 0) {
    return false;
  }
  // The owner first: set-user and set-group bits are only given to a file that has the
  // original's owner and group already.
  if ((old_file.st_uid != new_file.st_uid || old_file.st_gid != new_file.st_gid) &&
      ::fchown(fd_of(temporary), old_file.st_uid, old_file.st_gid) != 0) {
    return false;
  }
  if (::fchmod(fd_of(temporary), old_file.st_mode & 07777) != 0 ||
      ::fstat(fd_of(temporary), &new_file) != 0) {
    return false;
  }
  // The system may drop bits quietly (a set-group bit for a group the caller is not in).
  return new_file.st_uid == old_file.st_uid && new_file.st_gid == old_file.st_gid &&
         (new_file.st_mode & 07777) == (old_file.st_mode & 07777);
}

Replaced replace(Temporary& temporary, FileHandle& original) {
  const CleanupSignalsBlocked blocked;
  if (original != NO_FILE) {
    struct stat named {};
    struct stat opened {};
    if (::stat(temporary.target.c_str(), &named) != 0 || ::fstat(fd_of(original), &opened) != 0 ||
        !same_file(named, opened) || opened.st_nlink != 1) {
      return Replaced::refused;
    }
    if (::rename(temporary.path.c_str(), temporary.target.c_str()) != 0) {
      return Replaced::refused;
    }
  } else {
    bool renamed = false;
#if !defined(TRAVLOK_NO_OS_EXTRAS) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, temporary.target.c_str(),
                    RENAME_NOREPLACE) == 0) {
      renamed = true;
    } else if (errno != EINVAL && errno != ENOSYS) {
      return Replaced::failed;  // the name has been taken meanwhile, or cannot be had
    }
#endif
    if (!renamed) {
      struct stat named {};
      if (::lstat(temporary.target.c_str(), &named) == 0 || errno != ENOENT ||
          ::rename(temporary.path.c_str(), temporary.target.c_str()) != 0) {
        return Replaced::failed;
      }
    }
  }
  forget_temporary(temporary);
  temporary.path.clear();
  return Replaced::done;
}

void remove_temporary(Temporary& temporary) noexcept {
  if (temporary.path.empty()) {
    return;
  }
  const CleanupSignalsBlocked blocked;
  ::unlink(temporary.path.c_str());
  forget_temporary(temporary);
  temporary.path.clear();
}

bool write(FileHandle handle, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd_of(handle), bytes, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool truncate(FileHandle handle, std::uint64_t length) {
  int result = 0;
  do {
    result = ::ftruncate(fd_of(handle), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool seek(FileHandle handle, std::uint64_t offset) {
  return ::lseek(fd_of(handle), static_cast<off_t>(offset), SEEK_SET) != -1;
}

void start_writeback(FileHandle handle, std::uint64_t offset, std::uint64_t length) noexcept {
#if !defined(TRAVLOK_NO_OS_EXTRAS) && !defined(TRAVLOK_NO_WRITEBACK_HINTS) && \
    defined(SYNC_FILE_RANGE_WRITE)
  // Only a hint: a failure here is met again by the writes or the close.
  ::sync_file_range(fd_of(handle), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
  (void)offset;
  (void)length;
#endif
}

// Under AddressSanitizer the buffers come from malloc, so that overruns are still caught.
#if defined(__SANITIZE_ADDRESS__)
#define TRAVLOK_LARGE_FROM_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TRAVLOK_LARGE_FROM_MALLOC 1
#endif
#endif

namespace {

// The length mapped for `size` bytes: whole huge pages, or 0 when that does not fit.
std::size_t mapped_length(std::size_t size) {
  if (size == 0 || size > SIZE_MAX - 2 * HUGE_PAGE_SIZE) {
    return 0;
  }
  return (size + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
}

#if !defined(TRAVLOK_LARGE_FROM_MALLOC)
// One freed buffer of a single huge page is kept for the next one: a conversion's read buffer
// is done with before its output buffer is needed, which then needs no new page to be cleared.
std::atomic<void*> spare_huge_page{nullptr};
#endif

}  // namespace

void* allocate_large(std::size_t size) noexcept {
#if defined(TRAVLOK_LARGE_FROM_MALLOC)
  // Sizes that no mapping could have are refused here too, before the sanitizer sees them.
  return mapped_length(size) == 0 ? nullptr : std::malloc(size);
#else
  const std::size_t length = mapped_length(size);
  if (length == 0) {
    return nullptr;
  }
  if (length == HUGE_PAGE_SIZE) {
    if (void* const spare = spare_huge_page.exchange(nullptr)) {
      return spare;
    }
  }
  // One huge page more than needed, so that an aligned stretch can be cut out of it.
  void* const mapped = ::mmap(nullptr, length + HUGE_PAGE_SIZE, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  auto* const first = static_cast<std::uint8_t*>(mapped);
  const auto address = reinterpret_cast<std::uintptr_t>(first);
  std::uint8_t* const start =
      first + (((address + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1)) - address);
  if (start != first) {
    ::munmap(first, static_cast<std::size_t>(start - first));
  }
  const std::size_t tail = HUGE_PAGE_SIZE - static_cast<std::size_t>(start - first);
  if (tail != 0) {
    ::munmap(start + length, tail);
  }
#if !defined(TRAVLOK_NO_OS_EXTRAS) && !defined(TRAVLOK_NO_HUGE_PAGES) && defined(MADV_HUGEPAGE)
  ::madvise(start, length, MADV_HUGEPAGE);
#endif
  return start;
#endif
}

void free_large(void* start, std::size_t size) noexcept {
#if defined(TRAVLOK_LARGE_FROM_MALLOC)
  (void)size;
  std::free(start);
#else
  if (start == nullptr) {
    return;
  }
  const std::size_t length = mapped_length(size);
  void* expected = nullptr;
  if (length != HUGE_PAGE_SIZE || !spare_huge_page.compare_exchange_strong(expected, start)) {
    ::munmap(start, length);
  }
#endif
}

void release_large(void* start, std::size_t length) noexcept {
#if defined(TRAVLOK_LARGE_FROM_MALLOC) || defined(TRAVLOK_NO_OS_EXTRAS) || !defined(MADV_DONTNEED)
  (void)start;
  (void)length;
#else
  // Only the whole huge pages inside the range: the partial ones at its ends may hold bytes in use.
  auto* const bytes = static_cast<std::uint8_t*>(start);
  const auto address = reinterpret_cast<std::uintptr_t>(bytes);
  const std::size_t head = (HUGE_PAGE_SIZE - address % HUGE_PAGE_SIZE) % HUGE_PAGE_SIZE;
  const std::size_t tail = (address + length) % HUGE_PAGE_SIZE;
  if (length > head + tail) {
    ::madvise(bytes + head, length - head - tail, MADV_DONTNEED);
  }
#endif
}

}  // namespace travlok::os
