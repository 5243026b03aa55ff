// Reading sources and replacing destinations.
//
// Sources are read through ByteSource, which serves the same interface from an open file or from
// bytes in memory, so that every reader can also be driven from memory (tests, fuzzers).
// Destinations are written through OutputFile, by the rule in os_file.hpp: a regular file is
// replaced atomically where that cannot be told apart from writing it in place, everything else
// is written in place as a plain write would. Both reach the operating system only through
// os_file.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/image.hpp"
#include "common/messages.hpp"
#include "common/os_file.hpp"

namespace travlok {

class ReadAhead;

// A forward-only source of bytes with a read buffer. Not copyable; movable.
class ByteSource {
 public:
  // Opens `path` for reading; ends with "Could not open source file" when that fails. A stream
  // (pipe, FIFO, device) is read through this one open to its end; a terminal is not read at all
  // (it would wait for typing): reading it fails.
  static ByteSource open_file(const std::string& path);
  // Serves `bytes`, which must outlive the source. Reads from memory never fail.
  static ByteSource from_memory(std::span<const std::uint8_t> bytes);

  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&& other) noexcept;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  // Length of the whole source in bytes, independent of the read position, where it is known
  // up front: bytes in memory and regular files. 0 for a stream, whose length shows only at
  // its end.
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

  // Has the rest of a large regular file read on a second thread from now on, while this one
  // works through what has arrived: for readers with much work per byte (S-record text).
  // Does nothing for other sources.
  void read_ahead();

  // Offset of the next byte to be read, counted from the start of the source.
  std::uint64_t position() const { return position_; }
  // True once a read from the file has failed with an error (not at its end).
  bool failed() const { return failed_; }

  // Releases the file and its read buffer early; later reads from a file return nothing.
  void close();

  // True for bytes in memory and for a regular file, whose length is known before reading.
  bool seekable() const;

 private:
  ByteSource() = default;
  void fill(std::size_t count);
  void fill_from_read_ahead(std::size_t count);

  os::FileHandle fd_ = os::NO_FILE;
  os::FileInfo info_;                      // of the file, learnt when it was opened
  std::unique_ptr<ReadAhead> read_ahead_;  // reads a large file on a second thread
  Bytes buffer_;                           // file mode: bytes read ahead
  std::span<const std::uint8_t> window_;   // unread bytes, in buffer_ or in caller memory
  std::uint64_t position_ = 0;
  std::uint64_t memory_length_ = 0;
  bool from_memory_ = false;
  bool holding_slot_ = false;  // a read-ahead buffer is in hand
  bool at_end_ = false;
  bool failed_ = false;
};

// Writes a destination file by the rule in os_file.hpp.
//
// A replaced destination (a new name, or a regular file with one link whose owner, group and
// permission bits the new file can carry) is written to a temporary file beside the real file
// and renamed over it by commit(); if commit() is never reached, the temporary file is removed
// and the destination keeps its previous content. A new file gets 0666 less the umask. Symbolic
// links are followed by the kernel: the file a link leads to is written and the link stays.
// Every other destination is written in place through the descriptor opened here: a regular
// file is truncated just before the first byte is written (so a failure before that leaves it
// alone), other files (devices, pipes) are written as they are.
class OutputFile {
 public:
  // Opens the destination; ends with "Could not create destination file" when it may not be
  // written or no file can be made under its name.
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
  // True while the output goes to a temporary file, whose bytes can still be rewritten
  // (rewind, overwrite_start) until commit(). A destination written in place cannot be: a pipe
  // or device has taken its bytes for good.
  bool rewritable() const { return temporary_.handle != os::NO_FILE; }
  // Drops everything from `offset` on; writing goes on from there. Only while rewritable().
  void rewind(std::uint64_t offset,
              std::string_view failure_message = MSG_COULD_NOT_WRITE_DESTINATION);
  // Writes `bytes` again over the first bytes written; writing goes on at the end. Only while
  // rewritable().
  void overwrite_start(std::span<const std::uint8_t> bytes,
                       std::string_view failure_message = MSG_COULD_NOT_WRITE_DESTINATION);
  // Writes out the rest, closes the file and puts it in place of the destination. Any failure
  // ends with `failure_message`, and the destination keeps its previous content.
  void commit(std::string_view failure_message = MSG_COULD_NOT_WRITE_DESTINATION);

 private:
  void write_all(const std::uint8_t* bytes, std::size_t count, std::string_view failure_message);
  void start_writeback();
  void write_in_place_from_temporary(std::string_view failure_message);
  void discard() noexcept;

  os::FileHandle destination_ = os::NO_FILE;  // the opened destination, when it existed
  os::Temporary temporary_;                   // handle NO_FILE when writing in place
  os::FileHandle fd_ = os::NO_FILE;           // where the bytes go: the temporary or destination_
  bool truncate_first_ = false;               // a regular file written in place
  Bytes buffer_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t writeback_start_ = 0;  // write-back has been started for the bytes before this
  bool committed_ = false;
};

}  // namespace travlok
