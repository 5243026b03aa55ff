#include "common/file_io.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace travlok {

namespace {

// Read and write buffers of 128 KiB stay in the cache and are reused for every piece of a file.
// Buffers of 1 MiB cost a first-touch page fault per 4 KiB on every run, which on a virtual
// machine made up half the time of converting a 1 MiB image.
constexpr std::size_t READ_CHUNK = std::size_t{128} << 10;
constexpr std::size_t WRITE_CHUNK = std::size_t{128} << 10;
constexpr std::uint64_t WRITEBACK_STRETCH = std::uint64_t{16} << 20;
constexpr std::size_t MAX_PEEK = std::size_t{64} << 10;

// Only a source with at least this much left to read is read ahead: below it, starting a thread
// costs more than it saves.
constexpr std::uint64_t READ_AHEAD_MIN = std::uint64_t{8} << 20;
// The two read-ahead buffers share one huge page. Each holds room for the unread rest of the
// other in front of the bytes read into it. Buffers of 1 MiB cut the time of converting a 35 MB
// S-record file by a fifth against the single thread; 256 KiB buffers by half as much.
constexpr std::size_t READ_AHEAD_ROOM = MAX_PEEK;
constexpr std::size_t READ_AHEAD_SLOT = os::HUGE_PAGE_SIZE / 2;
constexpr std::size_t READ_AHEAD_CHUNK = READ_AHEAD_SLOT - READ_AHEAD_ROOM;

}  // namespace

// Two buffers that a reader thread fills in turn, each to its end, while the owner of the source
// works through the other one.
class ReadAhead {
 public:
  struct Slot {
    std::uint8_t* start = nullptr;  // READ_AHEAD_ROOM bytes, then the bytes read
    std::size_t length = 0;         // bytes read
    bool at_end = false;
    bool failed = false;
  };

  explicit ReadAhead(os::FileHandle file) : file_(file) {
    memory_.resize(2 * READ_AHEAD_SLOT);
    slots_[0].start = memory_.data();
    slots_[1].start = memory_.data() + READ_AHEAD_SLOT;
    reader_ = std::thread([this] { read_all(); });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  // The next filled buffer, in file order; waits for it.
  Slot& take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ > 0; });
    --ready_;
    Slot& slot = slots_[next_taken_];
    next_taken_ ^= 1U;
    return slot;
  }
  // Gives a buffer from take() back to be filled again.
  void give_back() {
    {
      const std::lock_guard lock(mutex_);
      --in_use_;
    }
    changed_.notify_all();
  }

 private:
  void read_all() {
    for (unsigned index = 0;; index ^= 1U) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || in_use_ < 2; });
        if (stopping_) {
          return;
        }
        ++in_use_;
      }
      Slot& slot = slots_[index];
      slot.length = 0;
      std::uint8_t* const start = slot.start + READ_AHEAD_ROOM;
      while (slot.length < READ_AHEAD_CHUNK && !slot.at_end && !slot.failed) {
        const long got = os::read(file_, start + slot.length, READ_AHEAD_CHUNK - slot.length);
        slot.at_end = got == 0;
        slot.failed = got < 0;
        slot.length += got > 0 ? static_cast<std::size_t>(got) : 0;
      }
      const bool last = slot.at_end || slot.failed;
      {
        const std::lock_guard lock(mutex_);
        ++ready_;
      }
      changed_.notify_all();
      if (last) {
        return;
      }
    }
  }

  os::FileHandle file_;
  Bytes memory_;
  Slot slots_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned in_use_ = 0;  // buffers being filled, filled, or held by the owner
  unsigned ready_ = 0;   // filled buffers not yet taken
  unsigned next_taken_ = 0;
  bool stopping_ = false;
  std::thread reader_;
};

// ---------------------------------------------------------------------------------------------
// ByteSource

ByteSource ByteSource::open_file(const std::string& path) {
  ByteSource source;
  source.fd_ = os::open_source(path);
  if (source.fd_ == os::NO_FILE) {
    fatal_error(MSG_COULD_NOT_OPEN_SOURCE);
  }
  // A file that cannot be examined, or a terminal, is not read: the first read fails.
  if (!os::describe(source.fd_, source.info_) || source.info_.kind == os::FileKind::terminal) {
    source.failed_ = true;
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
    fd_ = std::exchange(other.fd_, os::NO_FILE);
    info_ = other.info_;
    read_ahead_ = std::move(other.read_ahead_);
    buffer_ = std::move(other.buffer_);
    window_ = std::exchange(other.window_, {});
    position_ = other.position_;
    memory_length_ = other.memory_length_;
    from_memory_ = other.from_memory_;
    holding_slot_ = other.holding_slot_;
    at_end_ = other.at_end_;
    failed_ = other.failed_;
  }
  return *this;
}

ByteSource::~ByteSource() {
  close();
}

void ByteSource::close() {
  if (fd_ != os::NO_FILE) {
    read_ahead_.reset();  // the reader thread ends before its file is closed
    holding_slot_ = false;
    os::close_source(fd_);
    // The read buffer goes with the file, so that the output can use its memory.
    window_ = {};
    Bytes().swap(buffer_);
    at_end_ = true;
  }
  fd_ = os::NO_FILE;
}

bool ByteSource::seekable() const {
  return from_memory_ || (fd_ != os::NO_FILE && info_.kind == os::FileKind::regular);
}

std::uint64_t ByteSource::length() const {
  if (from_memory_) {
    return memory_length_;
  }
  // The size learnt at the open: the source is read as it was then, and a stream's length is
  // not known before its end.
  return info_.kind == os::FileKind::regular ? info_.size : 0;
}

void ByteSource::fill(std::size_t count) {
  if (from_memory_ || at_end_ || failed_ || fd_ == os::NO_FILE || window_.size() >= count) {
    return;
  }
  if (read_ahead_) {
    fill_from_read_ahead(count);
    return;
  }
  const std::size_t kept = window_.size();
  // The buffer is as large as what is left of a regular file, within [count, READ_CHUNK], and
  // is never cleared: every byte is read into before it is looked at.
  std::uint64_t wanted = READ_CHUNK;
  if (info_.kind == os::FileKind::regular) {
    wanted = info_.size > position_ ? info_.size - position_ : 0;
  }
  const auto size = static_cast<std::size_t>(std::clamp<std::uint64_t>(wanted, count, READ_CHUNK));
  if (buffer_.size() < size) {
    Bytes larger;
    larger.resize(size);
    if (kept != 0) {
      std::memcpy(larger.data(), window_.data(), kept);
    }
    buffer_.swap(larger);
  } else if (kept != 0 && window_.data() != buffer_.data()) {
    // Move the unread rest to the front, then top up behind it.
    std::memmove(buffer_.data(), window_.data(), kept);
  }
  std::size_t filled = kept;
  while (filled < count) {
    const long got = os::read(fd_, buffer_.data() + filled, buffer_.size() - filled);
    if (got < 0) {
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

void ByteSource::read_ahead() {
#if !defined(TRAVLOK_NO_READ_AHEAD)
  // The file position is past the window: what is left to read is behind both.
  if (from_memory_ || read_ahead_ || fd_ == os::NO_FILE || at_end_ || failed_ ||
      info_.kind != os::FileKind::regular ||
      info_.size < position_ + window_.size() + READ_AHEAD_MIN) {
    return;
  }
  read_ahead_ = std::make_unique<ReadAhead>(fd_);
#endif
}

// The unread rest of the buffer in hand is copied in front of the next one, which is then taken
// and the one in hand given back.
void ByteSource::fill_from_read_ahead(std::size_t count) {
  while (window_.size() < count && !at_end_ && !failed_) {
    ReadAhead::Slot& next = read_ahead_->take();
    const std::size_t kept = window_.size();
    std::uint8_t* const start = next.start + READ_AHEAD_ROOM - kept;
    if (kept != 0) {
      std::memcpy(start, window_.data(), kept);
    }
    if (holding_slot_) {
      read_ahead_->give_back();
    } else {
      Bytes().swap(buffer_);  // what was read before the reader thread started is copied now
    }
    holding_slot_ = true;
    window_ = std::span<const std::uint8_t>(start, kept + next.length);
    at_end_ = next.at_end;
    failed_ = next.failed;
  }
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
      if (!from_memory_ && !read_ahead_ && wanted >= READ_CHUNK && !at_end_ && !failed_ &&
          fd_ != os::NO_FILE) {
        // Large reads go straight into place instead of through the buffer.
        const long got = os::read(fd_, destination + done, wanted);
        if (got < 0) {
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

OutputFile::OutputFile(const std::string& path) {
  const os::Destination opened = os::open_destination(path);
  destination_ = opened.handle;
  switch (opened.state) {
    case os::Opened::refused:
      fatal_error(MSG_COULD_NOT_CREATE_DESTINATION);
    case os::Opened::created:
      fd_ = destination_;
      break;
    case os::Opened::missing:
      if (!os::create_temporary(path, os::NO_FILE, temporary_)) {
        fatal_error(MSG_COULD_NOT_CREATE_DESTINATION);
      }
      fd_ = temporary_.handle;
      break;
    case os::Opened::existing: {
      os::FileInfo info;
      if (!os::describe(destination_, info)) {
        discard();
        fatal_error(MSG_COULD_NOT_CREATE_DESTINATION);
      }
      if (info.kind == os::FileKind::regular && info.links == 1 &&
          os::create_temporary(path, destination_, temporary_)) {
        if (os::carry_owner_and_mode(temporary_.handle, destination_)) {
          fd_ = temporary_.handle;
          break;
        }
        os::close_source(std::exchange(temporary_.handle, os::NO_FILE));
        os::remove_temporary(temporary_);
      }
      // Written in place, as a plain write would; only a regular file is cut.
      fd_ = destination_;
      truncate_first_ = info.kind == os::FileKind::regular;
      break;
    }
  }
}

OutputFile::~OutputFile() {
  if (!committed_) {
    discard();
  }
}

void OutputFile::discard() noexcept {
  // Nothing of these closes can be reported any more: the command has failed already.
  if (temporary_.handle != os::NO_FILE) {
    os::close_source(std::exchange(temporary_.handle, os::NO_FILE));
  }
  os::remove_temporary(temporary_);
  if (destination_ != os::NO_FILE) {
    os::close_source(std::exchange(destination_, os::NO_FILE));
  }
  fd_ = os::NO_FILE;
}

void OutputFile::write_all(const std::uint8_t* bytes, std::size_t count,
                           std::string_view failure_message) {
  if (truncate_first_) {
    if (!os::truncate(fd_, 0)) {
      fatal_error(failure_message);
    }
    truncate_first_ = false;
  }
  if (!os::write(fd_, bytes, count)) {
    fatal_error(failure_message);
  }
  bytes_written_ += count;
  start_writeback();
}

// The rename in commit() makes some file systems (ext4) allocate and submit the whole temporary
// file before the rename returns. Starting the write-back of each finished stretch as the file
// grows lets the disk work while the rest is being produced, and leaves little for the rename.
void OutputFile::start_writeback() {
  if (temporary_.handle != os::NO_FILE && bytes_written_ - writeback_start_ >= WRITEBACK_STRETCH) {
    os::start_writeback(fd_, writeback_start_, bytes_written_ - writeback_start_);
    writeback_start_ = bytes_written_;
  }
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

void OutputFile::rewind(std::uint64_t offset, std::string_view failure_message) {
  flush(failure_message);
  if (!rewritable() || !os::truncate(fd_, offset) || !os::seek(fd_, offset)) {
    fatal_error(failure_message);
  }
  bytes_written_ = offset;
  writeback_start_ = std::min(writeback_start_, offset);
}

void OutputFile::overwrite_start(std::span<const std::uint8_t> bytes,
                                 std::string_view failure_message) {
  flush(failure_message);
  if (!rewritable() || !os::seek(fd_, 0) || !os::write(fd_, bytes.data(), bytes.size()) ||
      !os::seek(fd_, bytes_written_)) {
    fatal_error(failure_message);
  }
}

// Where the rename is refused (a bind mount, a sticky folder), the finished temporary file is
// copied into the destination through its open descriptor, as a plain write would have done.
void OutputFile::write_in_place_from_temporary(std::string_view failure_message) {
  const os::FileHandle finished = os::open_source(temporary_.path);
  if (finished == os::NO_FILE) {
    fatal_error(failure_message);
  }
  Bytes chunk;
  chunk.resize(WRITE_CHUNK);
  bool copied = os::truncate(destination_, 0);
  for (std::uint64_t offset = 0; copied;) {
    const long got = os::read_at(finished, chunk.data(), chunk.size(), offset);
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = os::write(destination_, chunk.data(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  os::close_source(finished);
  if (!copied || !os::close_written_file(std::exchange(destination_, os::NO_FILE))) {
    fatal_error(failure_message);
  }
  os::remove_temporary(temporary_);
}

void OutputFile::commit(std::string_view failure_message) {
  flush(failure_message);
  if (truncate_first_) {
    write_all(nullptr, 0, failure_message);  // an empty result still empties the file
  }
  fd_ = os::NO_FILE;
  if (temporary_.handle == os::NO_FILE) {
    // Written in place: the close may still report that the data did not arrive.
    if (!os::close_written_file(std::exchange(destination_, os::NO_FILE))) {
      fatal_error(failure_message);
    }
    committed_ = true;
    return;
  }
  if (!os::close_written_file(std::exchange(temporary_.handle, os::NO_FILE))) {
    fatal_error(failure_message);
  }
  switch (os::replace(temporary_, destination_)) {
    case os::Replaced::done:
      break;
    case os::Replaced::refused:
      write_in_place_from_temporary(failure_message);
      break;
    case os::Replaced::failed:
      fatal_error(failure_message);
  }
  if (destination_ != os::NO_FILE) {
    // Only opened to find and check the file; nothing was written through it.
    os::close_source(std::exchange(destination_, os::NO_FILE));
  }
  committed_ = true;
}

}  // namespace travlok
