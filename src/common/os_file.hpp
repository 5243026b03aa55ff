// The operating system boundary of the file layer.
//
// ByteSource and OutputFile (file_io.hpp) hold the buffering and the policy and are the same on
// every platform; they reach the operating system only through the functions below. Each
// platform implements this header once (os_file_posix.cpp; a Windows implementation keeps the
// same contracts with HANDLEs, UTF-8 paths converted to UTF-16, volume serial number and file
// index as the identity, and ReplaceFileW / MoveFileExW as the replacement).
//
// How a destination is written (the one rule; OutputFile applies it through these calls):
//
// 1. The destination is opened for writing by the kernel, as a plain write would open it
//    (open_destination): links are followed by the kernel, never resolved here, so a link loop,
//    an over-long chain of links, a link the system's link protection forbids, a folder, and a
//    file the caller may not write are all refused ("Could not create destination file"), and
//    nothing changes. A name that does not exist is a new file; a dangling link is created
//    through by the kernel and written in place.
// 2. An opened destination that is not a regular file (a device, a FIFO, a pipe or terminal
//    reached through /dev/fd/N) is written in place, without truncation.
// 3. A regular file is replaced atomically (a temporary file beside the real file, checked
//    writes, rename over it) only where the result cannot be told apart from writing it in
//    place: it has one link, its real name leads back to the very file that was opened, and the
//    temporary file can be given its owner, group and permission bits exactly (create_temporary,
//    carry_owner_and_mode). Just before the rename the name must still lead to the opened file
//    (a new name must still be free).
// 4. Every other regular file is written in place through the descriptor already opened
//    (truncated, then checked writes): hard-linked files, files of another owner that the caller
//    may write, files whose folder allows no temporary file, and files whose rename is refused
//    (a bind mount, another file system, a sticky folder); in the last case the finished
//    temporary file is copied into the destination and removed.
// A killed process therefore leaves a replaced destination complete, old or new; a destination
// written in place may be left part written, as by any plain write. Nothing is synced to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace travlok::os {

// An open file: a descriptor on POSIX systems, a HANDLE on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle NO_FILE = -1;

enum class FileKind { regular, directory, terminal, other };

// What the file layer needs to know of an open file.
struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;   // of a regular file
  std::uint64_t links = 0;  // names the file has; 0 once it is deleted but still open
  // Together these tell whether two handles or names lead to the same file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Startup: opens standard input, output and error on the null device where they are closed, so
// that no file the tool opens becomes one of them; ignores SIGPIPE, so that a vanished reader
// shows as a failed write; and has SIGINT, SIGTERM and SIGHUP (unless they are ignored) remove
// the current temporary file before the process ends by that signal.
void prepare_process();

// ---- Reading

// Opens `path` for reading; NO_FILE when that fails.
FileHandle open_source(const std::string& path);
// False when the handle cannot be examined.
bool describe(FileHandle handle, FileInfo& info);
// One read of up to `count` bytes at the current position (interruptions retried): the number
// of bytes read, 0 at the end, -1 on failure.
long read(FileHandle handle, std::uint8_t* destination, std::size_t count);
// The same at `offset`, leaving the current position alone.
long read_at(FileHandle handle, std::uint8_t* destination, std::size_t count, std::uint64_t offset);
// Closes a file that was only read; its result tells nothing about any data.
void close_source(FileHandle handle) noexcept;

// ---- Writing

enum class Opened {
  existing,  // the handle is an existing file, opened for writing
  created,   // a dangling link was followed and the file it names created: write in place
  missing,   // no file of that name: a new file, made through a temporary file
  refused    // may not be written (folder, link loop, permissions, ...)
};
struct Destination {
  Opened state = Opened::refused;
  FileHandle handle = NO_FILE;
};
// Opens `path` for writing without creating or truncating it (rule 1).
Destination open_destination(const std::string& path);

// A temporary file beside a destination, and the name it is renamed to.
struct Temporary {
  FileHandle handle = NO_FILE;
  std::string path;
  std::string target;
};
// Creates a temporary file, open for reading and writing, in the folder of the file that
// `path` names. For an existing destination `original` is its open handle: the real name of the
// file is found and must lead to that same file, and becomes the target. For a new name
// (`original` NO_FILE) the target is `path`, and the file gets the default permissions of a new
// file. The temporary file is removed by SIGINT, SIGTERM and SIGHUP until remove_temporary or a
// successful replace. False when none can be made (nothing is left behind).
bool create_temporary(const std::string& path, FileHandle original, Temporary& temporary);
// Gives the temporary file the owner, group and permission bits of `original`; false when it
// cannot have all of them exactly (the destination is then written in place instead). Set-user
// and set-group bits are only ever given together with the original owner and group.
bool carry_owner_and_mode(FileHandle temporary, FileHandle original);

enum class Replaced {
  done,     // the temporary file now has the target's name
  refused,  // nothing changed, but the target can still be written in place through `original`
  failed    // nothing changed, and no other way is open
};
// Renames the closed temporary file over its target, once the target still leads to `original`
// (or, for a new name, is still free). Where the system cannot rename over a file that is open
// (Windows before the POSIX form of the rename), `original` is closed first and set to NO_FILE;
// when the rename is then refused, it is opened again on the same file, so that `refused` still
// leaves the way to write in place through it.
Replaced replace(Temporary& temporary, FileHandle& original);
// Removes the temporary file (when it still exists) and forgets it.
void remove_temporary(Temporary& temporary) noexcept;

// Writes all `count` bytes (interruptions retried); false on failure.
bool write(FileHandle handle, const std::uint8_t* bytes, std::size_t count);
// Cuts the file to `length` bytes; false on failure.
bool truncate(FileHandle handle, std::uint64_t length);
// Moves the write position of a regular file to `offset`; false on failure.
bool seek(FileHandle handle, std::uint64_t offset);
// Asks for the bytes [offset, offset + length) to be written back to the disk now, so that
// little is left for the rename. Only a hint.
void start_writeback(FileHandle handle, std::uint64_t offset, std::uint64_t length) noexcept;
// Closes a file that was written. False when the close reports a failure: a write error found
// only now (network file systems, quotas) means the data did not all arrive.
extern bool (*close_written_file)(FileHandle handle);

// ---- Memory

// Large buffers (images, read and write buffers) are taken straight from the system in whole
// units of HUGE_PAGE_SIZE, aligned to it, and backed with huge pages where the system offers
// them. The first touch of a page is what costs in these buffers, and on virtual machines with
// shadow paging it costs 10 to 20 times more per 4 KiB page than filling a 2 MiB huge page.
// Pages that are never touched cost no memory.
inline constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;
// Memory for `size` bytes, or nullptr when the system has none.
void* allocate_large(std::size_t size) noexcept;
// Returns memory from allocate_large(size), with the same size.
void free_large(void* start, std::size_t size) noexcept;
// Gives back the memory of the whole huge pages within [start, start + length) of memory from
// allocate_large, which stays reserved: their content is lost, and they cost memory again only
// when they are written again.
void release_large(void* start, std::size_t length) noexcept;

}  // namespace travlok::os
