#include "common/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace travlok {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;
constexpr std::size_t WRITE_CHUNK = std::size_t{1} << 20;
constexpr std::uint64_t WRITEBACK_STRETCH = std::uint64_t{16} << 20;
constexpr std::size_t MAX_PEEK = std::size_t{64} << 10;
constexpr int MAX_LINK_DEPTH = 40;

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

// Follows symbolic links from `path` to the file that a write through `path` would reach.
// The result may not exist (a dangling link, or a new file).
std::string resolve_links(std::string path) {
  for (int depth = 0; depth < MAX_LINK_DEPTH; ++depth) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return path;
    }
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      return path;
    }
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target.front() == '/') {
      path = target;
    } else {
      path = folder_of(path).append("/").append(target);
    }
  }
  return path;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ByteSource

ByteSource ByteSource::open_file(const std::string& path) {
  ByteSource source;
  source.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.fd_ < 0) {
    fatal_error(MSG_COULD_NOT_OPEN_SOURCE);
  }
  return source;
}

ByteSource ByteSource::from_memory(std::span<const std::uint8_t> bytes) {
  ByteSource source;
  source.from_memory_ = true;
  source.window_ = bytes;
  source.memory_length_ = bytes.size();
  source.at_end_ = true;
  return source;
}

ByteSource::ByteSource(ByteSource&& other) noexcept {
  *this = std::move(other);
}

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  if (this != &other) {
    close();
    // The window may point into other's buffer; the vector's storage moves with it.
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    window_ = std::exchange(other.window_, {});
    position_ = other.position_;
    memory_length_ = other.memory_length_;
    range_end_ = other.range_end_;
    from_memory_ = other.from_memory_;
    owns_fd_ = other.owns_fd_;
    positional_ = other.positional_;
    at_end_ = other.at_end_;
    failed_ = other.failed_;
  }
  return *this;
}

ByteSource::~ByteSource() {
  close();
}

void ByteSource::close() {
  if (fd_ >= 0 && owns_fd_) {
    ::close(fd_);
  }
  fd_ = -1;
}

bool ByteSource::seekable() const {
  struct stat info {};
  return from_memory_ || (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode));
}

ByteSource ByteSource::range(std::uint64_t offset, std::uint64_t length, Bytes buffer) const {
  ByteSource part;
  part.position_ = offset;
  part.buffer_ = std::move(buffer);
  if (from_memory_) {
    // The memory's start lies `position_` bytes before the unread window.
    const std::uint8_t* const base = window_.data() - position_;
    const std::uint64_t start = std::min(offset, memory_length_);
    const std::uint64_t count = std::min(length, memory_length_ - start);
    part.from_memory_ = true;
    part.window_ = std::span(base + start, static_cast<std::size_t>(count));
    part.memory_length_ = memory_length_;
    part.at_end_ = true;
    return part;
  }
  part.fd_ = fd_;
  part.owns_fd_ = false;
  part.positional_ = true;
  part.range_end_ =
      std::min(range_end_, length > UINT64_MAX - offset ? UINT64_MAX : offset + length);
  return part;
}

void ByteSource::skip_to(std::uint64_t offset) {
  if (offset - position_ <= window_.size()) {
    consume(static_cast<std::size_t>(offset - position_));
    return;
  }
  window_ = {};
  position_ = offset;
  if (!positional_ && fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    failed_ = true;
  }
}

std::uint64_t ByteSource::length() const {
  if (from_memory_) {
    return memory_length_;
  }
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  if (S_ISREG(info.st_mode)) {
    return static_cast<std::uint64_t>(info.st_size);
  }
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  // Seeking back to where the bytes read so far end keeps the buffered view consistent.
  const auto resume = static_cast<off_t>(position_ + window_.size());
  if (::lseek(fd_, resume, SEEK_SET) < 0) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  return static_cast<std::uint64_t>(end);
}

long ByteSource::read_file(std::uint8_t* destination, std::size_t count, std::uint64_t offset) {
  if (!positional_) {
    return ::read(fd_, destination, count);
  }
  if (offset >= range_end_) {
    return 0;
  }
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, range_end_ - offset));
  return ::pread(fd_, destination, count, static_cast<off_t>(offset));
}

void ByteSource::fill(std::size_t count) {
  if (from_memory_ || at_end_ || failed_ || fd_ < 0 || window_.size() >= count) {
    return;
  }
  if (buffer_.size() < READ_CHUNK) {
    buffer_.resize(READ_CHUNK);
  }
  // Move the unread rest to the front, then top up behind it.
  const std::size_t kept = window_.size();
  if (kept != 0 && window_.data() != buffer_.data()) {
    std::memmove(buffer_.data(), window_.data(), kept);
  }
  std::size_t filled = kept;
  while (filled < count) {
    const ssize_t got =
        read_file(buffer_.data() + filled, buffer_.size() - filled, position_ + filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      failed_ = true;
      break;
    }
    if (got == 0) {
      at_end_ = true;
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  window_ = std::span<const std::uint8_t>(buffer_.data(), filled);
}

std::span<const std::uint8_t> ByteSource::peek(std::size_t count) {
  fill(std::min(count, MAX_PEEK));
  return window_;
}

void ByteSource::consume(std::size_t count) {
  count = std::min(count, window_.size());
  window_ = window_.subspan(count);
  position_ += count;
}

std::size_t ByteSource::read(std::uint8_t* destination, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (window_.empty()) {
      const std::size_t wanted = count - done;
      if (!from_memory_ && wanted >= READ_CHUNK && !at_end_ && !failed_ && fd_ >= 0) {
        // Large reads go straight into place instead of through the buffer.
        const ssize_t got = read_file(destination + done, wanted, position_);
        if (got < 0) {
          if (errno == EINTR) {
            continue;
          }
          failed_ = true;
          break;
        }
        if (got == 0) {
          at_end_ = true;
          break;
        }
        done += static_cast<std::size_t>(got);
        position_ += static_cast<std::uint64_t>(got);
        continue;
      }
      fill(1);
      if (window_.empty()) {
        break;
      }
    }
    const std::size_t take = std::min(count - done, window_.size());
    std::memcpy(destination + done, window_.data(), take);
    consume(take);
    done += take;
  }
  return done;
}

// ---------------------------------------------------------------------------------------------
// OutputFile

OutputFile::OutputFile(const std::string& path) : target_path_(resolve_links(path)) {
  struct stat info {};
  const bool exists = ::stat(target_path_.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // Devices and pipes cannot be replaced; write to them as they are. A directory fails here.
    fd_ = ::open(target_path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      fatal_error(MSG_COULD_NOT_CREATE_DESTINATION);
    }
    buffer_.reserve(WRITE_CHUNK);
    return;
  }

  const std::string folder = folder_of(target_path_);
  std::string base = target_path_.substr(target_path_.rfind('/') + 1);
  // Keep the temporary name within the usual 255-byte limit of a file name.
  base.resize(std::min<std::size_t>(base.size(), 200));
  std::string pattern = folder + "/." + base + ".tmp-XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    fatal_error(MSG_COULD_NOT_CREATE_DESTINATION);
  }
  temporary_path_ = pattern;
  const mode_t mode = exists ? (info.st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd_, mode) != 0) {
    discard();
    fatal_error(MSG_COULD_NOT_CREATE_DESTINATION);
  }
  buffer_.reserve(WRITE_CHUNK);
}

OutputFile::~OutputFile() {
  if (!committed_) {
    discard();
  }
}

void OutputFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_path_.empty()) {
    ::unlink(temporary_path_.c_str());
    temporary_path_.clear();
  }
}

void OutputFile::write_all(const std::uint8_t* bytes, std::size_t count,
                           std::string_view failure_message) {
  while (count > 0) {
    const ssize_t written = ::write(fd_, bytes, count);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      fatal_error(failure_message);
    }
    if (written == 0) {
      fatal_error(failure_message);
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
    bytes_written_ += static_cast<std::uint64_t>(written);
  }
  start_writeback();
}

// The rename in commit() makes some file systems (ext4) allocate and submit the whole temporary
// file before the rename returns. Starting the write-back of each finished stretch as the file
// grows lets the disk work while the rest is being produced, and leaves little for the rename.
void OutputFile::start_writeback() {
#if defined(SYNC_FILE_RANGE_WRITE)
  if (!temporary_path_.empty() && bytes_written_ - writeback_start_ >= WRITEBACK_STRETCH) {
    // Only a hint: a failure here is met again by the writes or the close.
    ::sync_file_range(fd_, static_cast<off_t>(writeback_start_),
                      static_cast<off_t>(bytes_written_ - writeback_start_), SYNC_FILE_RANGE_WRITE);
    writeback_start_ = bytes_written_;
  }
#endif
}

void OutputFile::write(std::span<const std::uint8_t> bytes, std::string_view failure_message) {
  if (buffer_.size() + bytes.size() <= WRITE_CHUNK) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return;
  }
  flush(failure_message);
  if (bytes.size() >= WRITE_CHUNK) {
    write_all(bytes.data(), bytes.size(), failure_message);
  } else {
    buffer_.assign(bytes.begin(), bytes.end());
  }
}

void OutputFile::write(std::string_view text, std::string_view failure_message) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        failure_message);
}

void OutputFile::flush(std::string_view failure_message) {
  if (!buffer_.empty()) {
    write_all(buffer_.data(), buffer_.size(), failure_message);
    buffer_.clear();
  }
}

void OutputFile::commit(std::string_view failure_message) {
  flush(failure_message);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    fatal_error(failure_message);
  }
  if (!temporary_path_.empty()) {
    if (::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) {
      fatal_error(failure_message);
    }
    temporary_path_.clear();
  }
  committed_ = true;
}

}  // namespace travlok
