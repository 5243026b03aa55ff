// The file layer's operating system boundary on Windows. Names arrive as UTF-8 and are handed to
// every file call as UTF-16. The rule is the one of os_file.hpp, in Windows terms:
// - a destination is opened for writing by CreateFileW as a plain write would open it, so the
//   read-only attribute, a folder, missing rights and a file another program holds open without
//   sharing it are refused, and links are followed by the system;
// - a disk file with one name whose attributes, creation time, owner and access list the
//   temporary file can carry is replaced (temporary file beside it, renamed over it);
// - hard-linked files, files whose folder allows no temporary file and every file that is not on
//   a disk (pipes, NUL, CON) are written in place.
// Ctrl+C, Ctrl+Break and closing the console remove the temporary file before the process ends.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/os_file.hpp"
#include "common/utf16.hpp"

namespace travlok::os {

namespace {

HANDLE handle_of(FileHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

FileHandle to_file(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? NO_FILE : reinterpret_cast<FileHandle>(handle);
}

// FileRenameInfoEx (Windows 10 1709), which the headers declare only for newer targets.
constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle that is closed when it goes out of scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) {
      ::CloseHandle(handle_);
    }
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// ---- The temporary file that the console control handler removes
//
// The handler runs on a thread of its own while the process goes on, so the name is guarded by
// a lock; the handler keeps the lock once it has removed the file, so that no rename can follow.

SRWLOCK temporary_lock = SRWLOCK_INIT;  // usable before prepare_process, as in tests
wchar_t pending_temporary[32768];
bool temporary_armed = false;

class TemporaryLocked {
 public:
  TemporaryLocked() { ::AcquireSRWLockExclusive(&temporary_lock); }
  ~TemporaryLocked() { ::ReleaseSRWLockExclusive(&temporary_lock); }
  TemporaryLocked(const TemporaryLocked&) = delete;
  TemporaryLocked& operator=(const TemporaryLocked&) = delete;
};

BOOL WINAPI remove_temporary_and_end(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::AcquireSRWLockExclusive(&temporary_lock);
      if (temporary_armed) {
        // The file is open for writing with delete sharing: it goes once the process has ended.
        ::DeleteFileW(pending_temporary);
        temporary_armed = false;
      }
      // Not handled: the system's own handler ends the process.
      return FALSE;
    default:
      return FALSE;
  }
}

void forget_temporary(const std::wstring& path) {
  const TemporaryLocked locked;
  if (temporary_armed && path == pending_temporary) {
    temporary_armed = false;
  }
}

// ---- Reading positions
//
// A positioned ReadFile (read_at) moves the handle's file position, which plain reads (read)
// continue from. So the position of a disk file is kept here, and every read of it is
// positioned.

std::mutex positions_lock;
std::unordered_map<FileHandle, std::uint64_t> positions;

long read_once(HANDLE handle, std::uint8_t* destination, std::size_t count, OVERLAPPED* at) {
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
  DWORD got = 0;
  if (::ReadFile(handle, destination, wanted, &got, at) != 0) {
    return static_cast<long>(got);
  }
  const DWORD error = ::GetLastError();
  // The writer of a pipe has gone, or a positioned read started at or after the end.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
    return 0;
  }
  return -1;
}

long read_at_offset(HANDLE handle, std::uint8_t* destination, std::size_t count,
                    std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return read_once(handle, destination, count, &at);
}

// ---- Paths

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The folder part of `path` with its separator ("" for a bare name), and the name after it.
std::pair<std::string, std::string> split_name(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1]) && path[cut - 1] != ':') {
    --cut;
  }
  return {path.substr(0, cut), path.substr(cut)};
}

// The identity of an open file: volume serial number and file index.
bool identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileInformationByHandle(handle, &info) != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// True when `path` names the file open as `original`, and that file has one name.
bool names_only(const std::wstring& path, HANDLE original) {
  const ScopedHandle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION by_name{};
  BY_HANDLE_FILE_INFORMATION opened{};
  return named.valid() && identify(named.get(), by_name) && identify(original, opened) &&
         same_file(by_name, opened) && opened.nNumberOfLinks == 1;
}

// The name the open file lives under, with every link resolved; "" when it has none.
std::string real_name(HANDLE handle) {
  std::wstring name(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return {};
    }
    if (length < name.size()) {
      name.resize(length);
      return from_wide(name);
    }
    name.assign(length, L'\0');  // the size needed, with the terminating zero
  }
  return {};
}

// The owner and access list of an open file; they decide who may do what with it.
class Security {
 public:
  explicit Security(HANDLE handle) {
    ok_ = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner_,
                            nullptr, &dacl_, nullptr, &descriptor_) == ERROR_SUCCESS;
  }
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() {
    if (descriptor_ != nullptr) {
      ::LocalFree(descriptor_);
    }
  }

  bool matches(const Security& other) const {
    if (!ok_ || !other.ok_ || owner_ == nullptr || other.owner_ == nullptr ||
        ::EqualSid(owner_, other.owner_) == 0) {
      return false;
    }
    if (dacl_ == nullptr || other.dacl_ == nullptr) {
      return dacl_ == other.dacl_;
    }
    return dacl_->AclSize == other.dacl_->AclSize &&
           std::memcmp(dacl_, other.dacl_, dacl_->AclSize) == 0;
  }

 private:
  bool ok_ = false;
  PSID owner_ = nullptr;
  PACL dacl_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Renames the file `from` over `to`, a name in the same folder, with the POSIX form of the
// rename, which replaces a file that is still open (the destination is: the tool holds it).
// False where the system lacks that form (before Windows 10 1709, and Wine).
bool rename_over_open_file(const std::wstring& from, const std::wstring& to) {
  const ScopedHandle file(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, SHARE_ALL, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return false;
  }
  // A bare name renames within the file's own folder.
  const std::wstring base = to.substr(to.find_last_of(L"\\/") + 1);
  const std::size_t name_bytes = base.size() * sizeof(wchar_t);
  std::string storage(sizeof(FILE_RENAME_INFO) + name_bytes, '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, base.data(), name_bytes);
  return ::SetFileInformationByHandle(file.get(), RENAME_INFO_EX, info,
                                      static_cast<DWORD>(storage.size())) != 0;
}

// Opens `path` for writing as open_destination does; INVALID_HANDLE_VALUE when that fails.
HANDLE open_for_writing(const std::wstring& path, DWORD disposition) {
  // Reading the attributes is needed to tell the kind and identity of the file; deleting is
  // shared so that the replacement can be renamed over it while it is open here.
  return ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Renames `from` over `to`, the name of the file open as `original`. Where only the plain
// rename is offered, which refuses a file that is open anywhere, `original` is closed for it and,
// when the rename still fails, opened again on the same file (NO_FILE when that fails).
bool rename_over(const std::wstring& from, const std::wstring& to, FileHandle& original) {
  if (rename_over_open_file(from, to)) {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION before{};
  if (!identify(handle_of(original), before)) {
    return false;
  }
  ::CloseHandle(handle_of(std::exchange(original, NO_FILE)));
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  const HANDLE again = open_for_writing(to, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION after{};
  if (again != INVALID_HANDLE_VALUE) {
    if (identify(again, after) && same_file(before, after)) {
      original = to_file(again);
    } else {
      ::CloseHandle(again);
    }
  }
  return false;
}

bool windows_close(FileHandle handle) {
  return ::CloseHandle(handle_of(handle)) != 0;
}

// True when `handle` is no usable handle: the standard handles of a process started without
// them, or started with handles that are not valid in it.
bool unusable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return true;
  }
  ::SetLastError(NO_ERROR);
  return ::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR;
}

}  // namespace

bool (*close_written_file)(FileHandle handle) = windows_close;

void prepare_process() {
  // A standard handle that is missing or stale would otherwise be a handle value the system can
  // give to a file the tool opens, and printed text would go into that file.
  constexpr struct {
    DWORD id;
    int descriptor;
  } STANDARD[] = {{STD_INPUT_HANDLE, 0}, {STD_OUTPUT_HANDLE, 1}, {STD_ERROR_HANDLE, 2}};
  for (const auto& standard : STANDARD) {
    if (!unusable(::GetStdHandle(standard.id))) {
      continue;
    }
    const HANDLE null_device =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) {
      ::ExitProcess(1);
    }
    ::SetStdHandle(standard.id, null_device);
    // The C runtime's streams too, which took their handles when the process started.
    const int descriptor =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(null_device), _O_BINARY);
    if (descriptor >= 0 && descriptor != standard.descriptor) {
      ::_dup2(descriptor, standard.descriptor);
    }
  }
  ::SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
}

// ---- Reading

FileHandle open_source(const std::string& path) {
  const std::wstring name = to_wide(path);
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A folder opens only this way; reading it then fails, as it does elsewhere.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      handle = ::CreateFileW(name.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
  }
  const FileHandle file = to_file(handle);
  if (file != NO_FILE && ::GetFileType(handle) == FILE_TYPE_DISK) {
    const std::lock_guard<std::mutex> locked(positions_lock);
    positions[file] = 0;
  }
  return file;
}

bool describe(FileHandle handle, FileInfo& info) {
  const HANDLE file = handle_of(handle);
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(file);
  info = FileInfo{};
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return false;
  }
  if (type != FILE_TYPE_DISK) {
    DWORD mode = 0;
    info.kind = type == FILE_TYPE_CHAR && ::GetConsoleMode(file, &mode) != 0 ? FileKind::terminal
                                                                             : FileKind::other;
    info.links = 1;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION status{};
  if (!identify(file, status)) {
    return false;
  }
  info.kind = (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                        : FileKind::regular;
  info.size = (std::uint64_t{status.nFileSizeHigh} << 32) | status.nFileSizeLow;
  info.links = status.nNumberOfLinks;
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) != 0 &&
      standard.DeletePending != 0) {
    info.links = 0;
  }
  info.device = status.dwVolumeSerialNumber;
  info.inode = (std::uint64_t{status.nFileIndexHigh} << 32) | status.nFileIndexLow;
  return true;
}

long read(FileHandle handle, std::uint8_t* destination, std::size_t count) {
  std::uint64_t* position = nullptr;
  {
    const std::lock_guard<std::mutex> locked(positions_lock);
    const auto found = positions.find(handle);
    if (found != positions.end()) {
      position = &found->second;
    }
  }
  if (position == nullptr) {
    return read_once(handle_of(handle), destination, count, nullptr);
  }
  // Only the one thread that reads the source on moves its position.
  const long got = read_at_offset(handle_of(handle), destination, count, *position);
  if (got > 0) {
    *position += static_cast<std::uint64_t>(got);
  }
  return got;
}

long read_at(FileHandle handle, std::uint8_t* destination, std::size_t count,
             std::uint64_t offset) {
  return read_at_offset(handle_of(handle), destination, count, offset);
}

void close_source(FileHandle handle) noexcept {
  if (handle == NO_FILE) {
    return;
  }
  {
    const std::lock_guard<std::mutex> locked(positions_lock);
    positions.erase(handle);
  }
  ::CloseHandle(handle_of(handle));
}

// ---- Writing

Destination open_destination(const std::string& path) {
  const std::wstring name = to_wide(path);
  const HANDLE handle = open_for_writing(name, OPEN_EXISTING);
  if (handle != INVALID_HANDLE_VALUE) {
    return {Opened::existing, to_file(handle)};
  }
  if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    // A missing folder, the read-only attribute, a folder, missing rights, a sharing violation.
    return {};
  }
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return {::GetLastError() == ERROR_FILE_NOT_FOUND ? Opened::missing : Opened::refused, NO_FILE};
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {};  // the name appeared meanwhile
  }
  // A link to nothing: the system creates the file it names, as a plain write would.
  const HANDLE created = open_for_writing(name, CREATE_NEW);
  return created != INVALID_HANDLE_VALUE ? Destination{Opened::created, to_file(created)}
                                         : Destination{};
}

bool create_temporary(const std::string& path, FileHandle original, Temporary& temporary) {
  std::string target = path;
  if (original != NO_FILE) {
    target = real_name(handle_of(original));
    if (target.empty() || !names_only(to_wide(target), handle_of(original))) {
      return false;
    }
  }
  auto [folder, base] = split_name(target);
  // Keep the temporary name within the usual 255-character limit of a file name, cut between
  // characters.
  if (base.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    base.resize(cut);
  }
  const std::string stem = folder + "." + base + ".tmp-";

  // A name nobody else is likely to pick; CREATE_NEW makes it ours alone.
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  std::uint64_t seed =
      static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      name += DIGITS[(seed >> 33) % 36];
    }
    const std::wstring wide = to_wide(name);
    const TemporaryLocked locked;
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) {
        continue;
      }
      return false;
    }
    temporary.handle = to_file(handle);
    temporary.path = std::move(name);
    temporary.target = std::move(target);
    if (!temporary_armed && wide.size() < std::size(pending_temporary)) {
      std::memcpy(pending_temporary, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
      temporary_armed = true;
    }
    return true;
  }
  return false;
}

bool carry_owner_and_mode(FileHandle temporary, FileHandle original) {
  const HANDLE old_file = handle_of(original);
  const HANDLE new_file = handle_of(temporary);
  FILE_BASIC_INFO old_basic{};
  FILE_BASIC_INFO new_basic{};
  if (::GetFileInformationByHandleEx(old_file, FileBasicInfo, &old_basic, sizeof old_basic) == 0 ||
      ::GetFileInformationByHandleEx(new_file, FileBasicInfo, &new_basic, sizeof new_basic) == 0) {
    return false;
  }
  // Compression and encryption come from the folder and cannot simply be given to a file.
  constexpr DWORD FIXED = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;
  if (((old_basic.FileAttributes ^ new_basic.FileAttributes) & FIXED) != 0) {
    return false;
  }
  // Who may do what with the file: the new file inherits its folder's access list, which the
  // old one may not have had.
  if (!Security(old_file).matches(Security(new_file))) {
    return false;
  }
  // The attributes a user sets (hidden, system, archive, ...) and the creation time, which an
  // in-place write keeps; other times stay as they are (zero).
  constexpr DWORD CARRIED = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO carried{};
  carried.CreationTime = old_basic.CreationTime;
  carried.FileAttributes = old_basic.FileAttributes & CARRIED;
  if (carried.FileAttributes == 0) {
    carried.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return ::SetFileInformationByHandle(new_file, FileBasicInfo, &carried, sizeof carried) != 0;
}

Replaced replace(Temporary& temporary, FileHandle& original) {
  const std::wstring from = to_wide(temporary.path);
  const std::wstring to = to_wide(temporary.target);
  {
    const TemporaryLocked locked;
    if (!temporary_armed && from == pending_temporary) {
      // The console was interrupted and the file is gone: the process is ending.
      return Replaced::failed;
    }
    if (original != NO_FILE) {
      if (!names_only(to, handle_of(original))) {
        return Replaced::refused;
      }
      if (!rename_over(from, to, original)) {
        return original != NO_FILE ? Replaced::refused : Replaced::failed;
      }
    } else if (::MoveFileExW(from.c_str(), to.c_str(), 0) == 0) {
      return Replaced::failed;  // the name has been taken meanwhile, or cannot be had
    }
  }
  forget_temporary(from);
  temporary.path.clear();
  return Replaced::done;
}

void remove_temporary(Temporary& temporary) noexcept {
  if (temporary.path.empty()) {
    return;
  }
  const std::wstring name = to_wide(temporary.path);
  {
    const TemporaryLocked locked;
    ::DeleteFileW(name.c_str());
  }
  forget_temporary(name);
  temporary.path.clear();
}

bool write(FileHandle handle, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
    DWORD written = 0;
    if (::WriteFile(handle_of(handle), bytes, chunk, &written, nullptr) == 0 || written == 0) {
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

bool seek(FileHandle handle, std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(handle_of(handle), to, nullptr, FILE_BEGIN) != 0;
}

bool truncate(FileHandle handle, std::uint64_t length) {
  // The end is set at the file position, which is put back afterwards.
  const HANDLE file = handle_of(handle);
  LARGE_INTEGER zero{};
  LARGE_INTEGER previous{};
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(length);
  if (::SetFilePointerEx(file, zero, &previous, FILE_CURRENT) == 0 ||
      ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN) == 0) {
    return false;
  }
  const bool cut = ::SetEndOfFile(file) != 0;
  return ::SetFilePointerEx(file, previous, nullptr, FILE_BEGIN) != 0 && cut;
}

void start_writeback(FileHandle handle, std::uint64_t offset, std::uint64_t length) noexcept {
  // The rename does not wait for the data here.
  (void)handle;
  (void)offset;
  (void)length;
}

// Large pages need a privilege that ordinary accounts lack; committed pages that are never
// touched cost no memory.
void* allocate_large(std::size_t size) noexcept {
  return VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_large(void* start, std::size_t size) noexcept {
  (void)size;
  if (start != nullptr) {
    VirtualFree(start, 0, MEM_RELEASE);
  }
}

void release_large(void* start, std::size_t length) noexcept {
  // MEM_RESET drops the content of whole pages within the range without a write-back; the range
  // stays usable.
  constexpr std::uintptr_t PAGE = 4096;
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (address + PAGE - 1) & ~(PAGE - 1);
  const std::uintptr_t end = (address + length) & ~(PAGE - 1);
  if (end > first) {
    VirtualAlloc(reinterpret_cast<void*>(first), end - first, MEM_RESET, PAGE_READWRITE);
  }
}

}  // namespace travlok::os
