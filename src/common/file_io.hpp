// Reading sources and replacing destinations.
//
// Sources are read through ByteSource, which serves the same interface from an open file or from
// bytes in memory, so that every reader can also be driven from memory (tests, fuzzers).
// Destinations are written through OutputFile, which never exposes a half-written file under the
// destination's name: it writes a temporary file beside the destination and renames it over the
// destination only when everything has been written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/image.hpp"
#include "common/messages.hpp"

namespace travlok {

// A forward-only source of bytes with a read buffer. Not copyable; movable.
class ByteSource {
 public:
  // Opens `path` for reading; ends with "Could not open source file" when that fails.
  static ByteSource open_file(const std::string& path);
  // Serves `bytes`, which must outlive the source. Reads from memory never fail.
  static ByteSource from_memory(std::span<const std::uint8_t> bytes);

  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&& other) noexcept;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  // Length of the whole source in bytes, independent of the read position. Ends with
  // "Could not read from source file" when the length of a file cannot be learnt.
  std::uint64_t length() const;

  // Copies up to `count` bytes to `destination` and returns how many arrived. Fewer than
  // `count` means the end of the input or a read error (see failed()).
  std::size_t read(std::uint8_t* destination, std::size_t count);

  // Makes at least `count` bytes visible if the input still holds them, and returns every byte
  // that is visible now, starting at the read position; the view stays valid until the next call
  // of peek, read or consume. A view shorter than `count` means the input ends within it or a
  // read error happened (see failed()). `count` may be at most 64 KiB.
  std::span<const std::uint8_t> peek(std::size_t count);
  // Advances the read position by `count` bytes, which must have been visible through peek.
  void consume(std::size_t count);

  // Offset of the next byte to be read, counted from the start of the source.
  std::uint64_t position() const { return position_; }
  // True once a read from the file has failed with an error (not at its end).
  bool failed() const { return failed_; }

  // Releases the file early; later reads return nothing.
  void close();

  // True when range() and skip_to() can be used: bytes in memory, or a regular file.
  bool seekable() const;
  // A second, independent source of the bytes [offset, offset + length) of the same file or
  // memory (fewer where the source ends), positioned at `offset`, for reading parts of a source
  // on other threads. A file range shares this source's descriptor: it must not be used after
  // this source is closed or gone.
  // `buffer`, if given, becomes the range's read buffer, and release_buffer() gives it back:
  // a thread reading many ranges allocates its buffer once.
  ByteSource range(std::uint64_t offset, std::uint64_t length, Bytes buffer = {}) const;
  Bytes release_buffer() {
    window_ = {};
    return std::move(buffer_);
  }
  // Moves the read position forward to `offset` (at or after position()), dropping the bytes
  // in between.
  void skip_to(std::uint64_t offset);

 private:
  ByteSource() = default;
  void fill(std::size_t count);
  // One read(2) of the file, or for a range one pread(2) at `offset` within the range.
  long read_file(std::uint8_t* destination, std::size_t count, std::uint64_t offset);

  int fd_ = -1;
  Bytes buffer_;                          // file mode: bytes read ahead
  std::span<const std::uint8_t> window_;  // unread bytes, in buffer_ or in caller memory
  std::uint64_t position_ = 0;
  std::uint64_t memory_length_ = 0;
  std::uint64_t range_end_ = UINT64_MAX;  // a range ends here
  bool from_memory_ = false;
  bool owns_fd_ = true;      // false for a range, which borrows its file's descriptor
  bool positional_ = false;  // a range reads at its own offsets (pread), sharing no file position
  bool at_end_ = false;
  bool failed_ = false;
};

// Replaces a destination file atomically.
//
// A regular destination (or a new one) is written to a temporary file in the same folder and
// renamed over the destination by commit(); if commit() is never reached, the temporary file is
// removed and the destination keeps its previous content. An existing destination keeps its
// permission bits; a new one gets 0666 less the umask. A symbolic link is followed: the file it
// points to is replaced and the link stays. A destination that exists but is not a regular file
// (a device, a pipe) is written directly.
class OutputFile {
 public:
  // Creates the temporary file; ends with "Could not create destination file" when that fails.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Buffers `bytes` for writing. A failed write ends with `failure_message`.
  void write(std::span<const std::uint8_t> bytes,
             std::string_view failure_message = MSG_COULD_NOT_WRITE_DESTINATION);
  void write(std::string_view text,
             std::string_view failure_message = MSG_COULD_NOT_WRITE_DESTINATION);
  // Writes out everything buffered so far. A failed write ends with `failure_message`.
  void flush(std::string_view failure_message = MSG_COULD_NOT_WRITE_DESTINATION);
  // Writes out the rest, closes the file and puts it in place of the destination. Any failure
  // ends with `failure_message`, and the destination keeps its previous content.
  void commit(std::string_view failure_message = MSG_COULD_NOT_WRITE_DESTINATION);

 private:
  void write_all(const std::uint8_t* bytes, std::size_t count, std::string_view failure_message);
  void start_writeback();
  void discard() noexcept;

  std::string target_path_;     // the file that is replaced (symbolic links resolved)
  std::string temporary_path_;  // empty when writing directly
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t writeback_start_ = 0;  // write-back has been started for the bytes before this
  bool committed_ = false;
};

}  // namespace travlok
