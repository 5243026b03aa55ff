/*
 * Tests OutputFile, which keeps the previous content of a destination visible until commit, and
 * ByteSource, which serves bytes from a file or from memory through read, peek and consume. The
 * OutputFile cases check that an abandoned or failing output keeps the old content and leaves no
 * extra entry. On POSIX systems a table of destinations decides, per case, whether the file is
 * replaced by a new one (new inode), written in place (same inode) or refused. The ByteSource
 * cases check that both sources serve the same bytes, that a read-ahead thread keeps every byte in
 * order, an early close, devices and a missing file.
 */
#include "common/file_io.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "common/os_file.hpp"
#include "support/test_support.hpp"

namespace travlok {
namespace {

using testing::ChildLimits;
using testing::entries_in;
using testing::failure_message;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;
using testing::write_file;
namespace fs = std::filesystem;

TEST(OutputFile, CommitReplacesDestinationAndLeavesNoTemporary) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  write_file(target, "old content");
  {
    OutputFile out(target);
    out.write(std::string_view("new"));
    EXPECT_EQ(read_file(target), to_bytes("old content")) << "visible before commit";
    out.commit();
  }
  EXPECT_EQ(read_file(target), to_bytes("new"));
  // A single entry means the temporary that held the new content is gone after commit.
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(OutputFile, AbandonedOutputKeepsPreviousContent) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  write_file(target, "old content");
  {
    OutputFile out(target);
    out.write(Bytes(3 << 20, 0x55));  // larger than the write buffer, so bytes reach the disk
  }
  // Destroying the output without a commit must discard the new bytes, even those already on disk,
  // and remove its temporary.
  EXPECT_EQ(read_file(target), to_bytes("old content"));
  EXPECT_EQ(entries_in(dir), 1U);
}

// Owners, permission bits, links, devices, mounts and child processes as POSIX systems have them.
// The Windows rules have their own cases (os_file_windows_test.cpp).
#if !defined(_WIN32)

TEST(OutputFile, PermissionBits) {
  // The helper gives a non-null reason on platforms without permission bits.
  if (testing::NO_PERMISSION_BITS != nullptr) {
    GTEST_SKIP() << testing::NO_PERMISSION_BITS;
  }
  TempDir dir;
  const std::string existing = dir.file("existing");
  write_file(existing, "x");
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  // An empty commit over an existing file keeps its 0640 mode instead of taking a default one.
  OutputFile(existing).commit();
  EXPECT_EQ(mode_of(existing), 0640U);

  // Under umask 022 a new file is expected to get 0666 & ~022 = 0644; the old mask is put back
  // right after.
  const mode_t mask = ::umask(022);
  const std::string created = dir.file("created");
  OutputFile(created).commit();
  ::umask(mask);
  EXPECT_EQ(mode_of(created), 0644U);
}

TEST(OutputFile, SymbolicLinkStaysAndItsTargetIsReplaced) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  const std::string target = dir.file("real/image.bin");
  write_file(target, "old");
  // The link target is relative, so it resolves against the link's own folder.
  fs::create_symlink("real/image.bin", dir.path() / "link");
  {
    OutputFile out(dir.file("link"));
    out.write(std::string_view("new"));
    out.commit();
  }
  // The link itself must not be swapped for a regular file; only the file it points at gets the
  // new bytes.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(target), to_bytes("new"));
}

TEST(OutputFile, DeviceIsWrittenDirectly) {
  // The bytes go straight to the device; the check confirms /dev/null was not turned into a
  // regular file.
  OutputFile out("/dev/null");
  out.write(std::string_view("discarded"));
  out.commit();
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputFile, UncreatableDestinations) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  // A folder and a path inside a missing folder both fail at construction, with the same message.
  for (const std::string& path : {dir.file("folder"), dir.file("missing/out.bin")}) {
    EXPECT_EQ(failure_message([&] { OutputFile out(path); }), "Could not create destination file")
        << path;
  }
  // The failed attempts neither remove the folder nor leave a temporary behind.
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(OutputFile, FailedWriteKeepsDestinationAndReportsIt) {
  if (testing::NO_FILE_SIZE_LIMITS != nullptr) {
    GTEST_SKIP() << testing::NO_FILE_SIZE_LIMITS;
  }
  TempDir dir;
  const std::string target = dir.file("out.bin");
  write_file(target, "old content");
  // run_in_child runs the body in a separate process, so the file size limit and the fatal exit do
  // not end the test run.
  const auto result = testing::run_in_child(
      [&] {
        OutputFile out(target);
        // 10000 bytes exceed the 4096-byte limit, so a write fails; the child prints the error and
        // exits with status 1.
        out.write(Bytes(10000, 1));
        out.commit();
      },
      {.file_size_limit = 4096});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "Error: Could not write to destination file\n");
  EXPECT_EQ(read_file(target), to_bytes("old content"));
  EXPECT_EQ(entries_in(dir), 1U);
}

// ---------------------------------------------------------------------------------------------
// Which destinations are replaced, which are written in place, and which are refused.

enum class Expect { replaced, in_place, refused };

// Result of stat on a path; exists is false when the call failed, and info then stays zeroed.
struct Stat {
  bool exists = false;
  struct stat info {};
};

Stat stat_of(const std::string& path) {
  Stat result;
  // stat follows symbolic links, so the inode is that of the file actually written.
  result.exists = ::stat(path.c_str(), &result.info) == 0;
  return result;
}

uid_t nobody_uid() {
  const passwd* nobody = ::getpwnam("nobody");
  // Falls back to 0, the uid of root, when there is no user nobody.
  return nobody == nullptr ? 0 : nobody->pw_uid;
}
gid_t nobody_gid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody == nullptr ? 0 : nobody->pw_gid;
}

// What one case sets up in its folder (made writable for everybody).
struct Prepared {
  std::string destination;  // the path given to OutputFile
  std::string written;      // the file whose content tells the outcome (often the same)
  std::string skip;         // why the case cannot run here
  // Runs after the outcome has been verified; by default it does nothing.
  std::function<void()> check = [] {};
  std::function<void()> after = [] {};  // cleanup outside the folder (mounts, descriptors)
  // Content expected at `written` afterwards, when it is not simply readable back (pipes).
  std::function<std::string()> read_back;
};

// Builds a setup with just the two paths; check, after and read_back keep their defaults.
Prepared at(std::string destination, std::string written) {
  Prepared setup;
  setup.destination = std::move(destination);
  setup.written = std::move(written);
  return setup;
}

// A file of the user nobody with `mode`, which must keep its owner, group and mode.
Prepared file_of_nobody(const TempDir& dir, mode_t mode) {
  write_file(dir.file("f"), "old");
  // Owner, group and mode are set as root; the check later proves that a replacement made by root
  // carried all three over to the new file.
  EXPECT_EQ(::chown(dir.file("f").c_str(), nobody_uid(), nobody_gid()), 0);
  EXPECT_EQ(::chmod(dir.file("f").c_str(), mode), 0);
  Prepared setup = at(dir.file("f"), dir.file("f"));
  setup.check = [path = setup.written, mode] {
    const Stat after = stat_of(path);
    EXPECT_EQ(after.info.st_uid, nobody_uid());
    EXPECT_EQ(after.info.st_gid, nobody_gid());
    // The mask keeps the set-ID and sticky bits, so a lost set-user-ID bit in 04755 would show.
    EXPECT_EQ(after.info.st_mode & 07777, mode);
  };
  return setup;
}

// One row of the destination table: a label for the trace, the user to run as, the expected
// outcome, and a function that prepares the case in a fresh folder.
struct DestinationCase {
  const char* label;
  bool unprivileged;  // run as the user nobody (the tests run as root)
  Expect expect;
  std::function<Prepared(const TempDir&)> prepare;
};

bool running_as_root() {
  return ::geteuid() == 0;
}

std::string read_text(const std::string& path) {
  const Bytes bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

const DestinationCase DESTINATION_CASES[] = {
    {"new name", false, Expect::replaced,
     [](const TempDir& dir) {
       Prepared setup = at(dir.file("new.bin"), dir.file("new.bin"));
       setup.check = [path = setup.written] {
         // The umask can only be read by setting it, so it is set to 0 and put back at once; a new
         // file should get 0666 minus the mask, 0644 under 022.
         const mode_t mask = ::umask(0);
         ::umask(mask);
         EXPECT_EQ(mode_of(path), 0666U & ~mask);
       };
       return setup;
     }},
    {"existing file keeps its mode", false, Expect::replaced,
     [](const TempDir& dir) {
       write_file(dir.file("f"), "old");
       fs::permissions(dir.file("f"), static_cast<fs::perms>(0640));
       Prepared setup = at(dir.file("f"), dir.file("f"));
       setup.check = [path = setup.written] { EXPECT_EQ(mode_of(path), 0640U); };
       return setup;
     }},
    {"symbolic link: its target is replaced, the link stays", false, Expect::replaced,
     [](const TempDir& dir) {
       fs::create_directory(dir.path() / "real");
       write_file(dir.file("real/f"), "old");
       fs::create_symlink("real/f", dir.path() / "link");
       Prepared setup = at(dir.file("link"), dir.file("real/f"));
       setup.check = [link = dir.path() / "link"] {
         EXPECT_TRUE(fs::is_symlink(link));
         EXPECT_EQ(fs::read_symlink(link), "real/f");
       };
       return setup;
     }},
    {"dangling link: its target is created", false, Expect::in_place,
     [](const TempDir& dir) {
       // The link points at a name that does not exist; the output must create "target" and keep
       // the link.
       fs::create_symlink("target", dir.path() / "link");
       Prepared setup = at(dir.file("link"), dir.file("target"));
       setup.check = [link = dir.path() / "link"] { EXPECT_TRUE(fs::is_symlink(link)); };
       return setup;
     }},
    {"link loop", false, Expect::refused,
     [](const TempDir& dir) {
       // A and B point at each other, so resolving them never ends and the open has to fail.
       fs::create_symlink("B", dir.path() / "A");
       fs::create_symlink("A", dir.path() / "B");
       return at(dir.file("A"), dir.file("A"));
     }},
    {"chain of 45 links", false, Expect::refused,
     [](const TempDir& dir) {
       write_file(dir.file("l45"), "old");
       const auto link_name = [](int i) { return std::string(1, 'l').append(std::to_string(i)); };
       for (int i = 0; i < 45; ++i) {
         // Each link li points at l(i+1), so l0 reaches l45 only after 45 links, and the expected
         // refusal shows that is more than the path lookup follows.
         fs::create_symlink(link_name(i + 1), dir.path() / link_name(i));
       }
       return at(dir.file("l0"), dir.file("l45"));
     }},
    {"folder", false, Expect::refused,
     [](const TempDir& dir) {
       fs::create_directory(dir.path() / "sub");
       return at(dir.file("sub"), dir.file("sub"));
     }},
    {"hard link", false, Expect::in_place,
     [](const TempDir& dir) {
       // h1 and h2 share one inode; replacing h1 would part them, so it is written in place and h2
       // must show the new content too.
       write_file(dir.file("h1"), "old");
       fs::create_hard_link(dir.path() / "h1", dir.path() / "h2");
       Prepared setup = at(dir.file("h1"), dir.file("h1"));
       setup.check = [other = dir.file("h2")] { EXPECT_EQ(read_text(other), "new content"); };
       return setup;
     }},
    {"write-protected file (0444) of the caller", true, Expect::refused,
     [](const TempDir& dir) {
       // The caller nobody owns the file and may write the folder, yet mode 0444 grants no write,
       // so the output must be refused rather than sneaked in by a rename.
       write_file(dir.file("f"), "old");
       EXPECT_EQ(::chown(dir.file("f").c_str(), nobody_uid(), nobody_gid()), 0);
       fs::permissions(dir.file("f"), static_cast<fs::perms>(0444));
       return at(dir.file("f"), dir.file("f"));
     }},
    {"writable file of another owner", true, Expect::in_place,
     [](const TempDir& dir) {
       write_file(dir.file("f"), "old");
       // Root's file is writable by all; the case runs as nobody, and the check confirms the file
       // keeps owner 0 and mode 0666, as only an in-place write allows.
       fs::permissions(dir.file("f"), static_cast<fs::perms>(0666));
       Prepared setup = at(dir.file("f"), dir.file("f"));
       setup.check = [path = setup.written] {
         EXPECT_EQ(stat_of(path).info.st_uid, 0U);
         EXPECT_EQ(mode_of(path), 0666U);
       };
       return setup;
     }},
    {"set-user-ID file of another owner, written by root", false, Expect::replaced,
     [](const TempDir& dir) { return file_of_nobody(dir, 04755); }},
    {"private file (0600) of another owner, written by root", false, Expect::replaced,
     [](const TempDir& dir) { return file_of_nobody(dir, 0600); }},
    {"writable file in a folder the caller cannot write", true, Expect::in_place,
     [](const TempDir& dir) {
       fs::create_directory(dir.path() / "closed");
       write_file(dir.file("closed/f"), "old");
       fs::permissions(dir.file("closed/f"), static_cast<fs::perms>(0666));
       // Mode 0555 keeps anyone but root from creating a temporary next to the file, so only an
       // in-place write can succeed; the loop's cleanup gives owner access back.
       fs::permissions(dir.path() / "closed", static_cast<fs::perms>(0555));
       return at(dir.file("closed/f"), dir.file("closed/f"));
     }},
    {"another owner's file in a sticky folder", true, Expect::in_place,
     [](const TempDir& dir) {
       fs::create_directory(dir.path() / "sticky");
       // In a sticky folder only a file's owner may rename over it, so nobody has to write root's
       // file in place.
       fs::permissions(dir.path() / "sticky", static_cast<fs::perms>(01777));
       write_file(dir.file("sticky/f"), "old");
       fs::permissions(dir.file("sticky/f"), static_cast<fs::perms>(0666));
       return at(dir.file("sticky/f"), dir.file("sticky/f"));
     }},
    {"bind-mounted file: the rename is refused", false, Expect::in_place,
     [](const TempDir& dir) {
       write_file(dir.file("f"), "old");
       write_file(dir.file("mounted"), "old");
       Prepared setup = at(dir.file("f"), dir.file("f"));
       // Binding "mounted" over "f" makes f a mount point, which a rename cannot replace.
       if (::mount(dir.file("mounted").c_str(), dir.file("f").c_str(), nullptr, MS_BIND, nullptr) !=
           0) {
         setup.skip = "bind mounts need CAP_SYS_ADMIN";
       }
       // after also runs when the case is skipped.
       setup.after = [path = setup.written] { ::umount(path.c_str()); };
       return setup;
     }},
    {"/dev/null", false, Expect::in_place,
     [](const TempDir&) {
       Prepared setup = at("/dev/null", "/dev/null");
       // Bytes sent to /dev/null cannot be read back, so read_back returns the expected text to
       // satisfy the content check.
       setup.read_back = [] { return std::string("new content"); };
       setup.check = [] { EXPECT_TRUE(fs::is_character_file("/dev/null")); };
       return setup;
     }},
    {"FIFO with a reader", false, Expect::in_place,
     [](const TempDir& dir) {
       const std::string fifo = dir.file("fifo");
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
       // Opened before the writer, so that its open does not wait; read after it is done.
       const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
       Prepared setup = at(fifo, fifo);
       setup.read_back = [reader] {
         char text[64] = {};
         // The read runs after the child has written and exited and does not block, so it returns
         // what sits in the pipe; a failed read gives an empty string.
         const ssize_t got = ::read(reader, text, sizeof text);
         return std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0);
       };
       setup.check = [fifo] { EXPECT_TRUE(fs::is_fifo(fifo)); };
       setup.after = [reader] { ::close(reader); };
       return setup;
     }},
    {"/dev/fd/N of a pipe", false, Expect::in_place,
     [](const TempDir&) {
       int ends[2] = {-1, -1};
       EXPECT_EQ(::pipe(ends), 0);
       // written is empty, so stat finds nothing: the inode comparison is skipped and no new entry
       // is allowed.
       Prepared setup = at("/dev/fd/" + std::to_string(ends[1]), "");
       setup.read_back = [ends] {
         ::close(ends[1]);
         char text[64] = {};
         const ssize_t got = ::read(ends[0], text, sizeof text);
         return std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0);
       };
       setup.after = [ends] { ::close(ends[0]); };
       return setup;
     }},
    {"/dev/fd/N of a deleted file that is still open", false, Expect::in_place,
     [](const TempDir& dir) {
       const int fd = ::open(dir.file("deleted").c_str(), O_RDWR | O_CREAT, 0644);
       EXPECT_EQ(::write(fd, "old", 3), 3);
       ::unlink(dir.file("deleted").c_str());
       Prepared setup = at("/dev/fd/" + std::to_string(fd), "");
       setup.read_back = [fd] {
         char text[64] = {};
         // pread from offset 0 sees the whole content whatever the descriptor's position is.
         const ssize_t got = ::pread(fd, text, sizeof text, 0);
         return std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0);
       };
       setup.after = [fd] { ::close(fd); };
       return setup;
     }},
    {"link planted by another user in a sticky folder (protected_symlinks)", false, Expect::refused,
     [](const TempDir& dir) {
       fs::create_directory(dir.path() / "shared");
       fs::permissions(dir.path() / "shared", static_cast<fs::perms>(01777));
       write_file(dir.file("victim"), "old");
       fs::permissions(dir.file("victim"), static_cast<fs::perms>(0644));
       // An absolute link in a world-writable sticky folder, owned by nobody through lchown; with
       // fs.protected_symlinks on, root may not follow it, so victim must stay unchanged.
       fs::create_symlink(dir.file("victim"), dir.path() / "shared/out.bin");
       EXPECT_EQ(::lchown(dir.file("shared/out.bin").c_str(), nobody_uid(), nobody_gid()), 0);
       Prepared setup = at(dir.file("shared/out.bin"), dir.file("victim"));
       std::ifstream sysctl("/proc/sys/fs/protected_symlinks");
       int enabled = 0;
       // Skipped when the setting cannot be read or is zero.
       if (!(sysctl >> enabled) || enabled == 0) {
         setup.skip = "fs.protected_symlinks is off";
       }
       return setup;
     }},
};

// Everything in the folder, with link targets, so that a refusal can be seen to change nothing.
std::map<std::string, std::string> listing(const fs::path& folder) {
  // Maps each relative name to its content, "-> target" for links, or "(other)" for folders, FIFOs
  // and devices.
  std::map<std::string, std::string> entries;
  // With default options the iterator does not descend through links to folders, so each link is
  // listed once, by its target.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[name] = read_text(entry.path().string());
    } else {
      entries[name] = "(other)";
    }
  }
  return entries;
}

TEST(OutputFile, DestinationRule) {
  // Setting owners with chown and running as nobody both need root.
  if (!running_as_root()) {
    GTEST_SKIP() << "the cases set owners and run as another user: they need root";
  }
  for (const DestinationCase& c : DESTINATION_CASES) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // Everybody may write the top folder, so unprivileged runs can create files in it.
    fs::permissions(dir.path(), fs::perms::all);
    Prepared setup = c.prepare(dir);
    // A skipped case still runs after, so mounts and descriptors it set up are released.
    if (!setup.skip.empty()) {
      std::cout << "[ SKIPPED  ] " << c.label << ": " << setup.skip << "\n";
      setup.after();
      continue;
    }
    // Taken before the child runs, so existence and inode can be compared afterwards.
    const Stat before = stat_of(setup.written);
    const auto files_before = listing(dir.path());

    ChildLimits limits;
    limits.unprivileged = c.unprivileged;
    // result.failure holds the reported message, empty when the child succeeded.
    const auto result = testing::run_in_child(
        [&] {
          OutputFile out(setup.destination);
          out.write(std::string_view("new content"));
          out.commit();
        },
        limits);

    const Stat after = stat_of(setup.written);
    switch (c.expect) {
      case Expect::refused:
        EXPECT_EQ(result.failure, "Could not create destination file");
        // A refusal must leave every name, content and link target exactly as it was.
        EXPECT_EQ(listing(dir.path()), files_before);
        break;
      case Expect::replaced:
      case Expect::in_place: {
        EXPECT_EQ(result.failure, "");
        // read_back covers destinations whose content cannot be read again through their path.
        EXPECT_EQ(setup.read_back ? setup.read_back() : read_text(setup.written), "new content");
        if (before.exists && after.exists) {
          // The inode is compared only when the written file existed both before and after; the
          // message names what actually happened.
          EXPECT_EQ(after.info.st_ino == before.info.st_ino, c.expect == Expect::in_place)
              << "the file was "
              << (c.expect == Expect::in_place ? "replaced" : "written in place");
        }
        // Nothing but the destination may have appeared.
        auto files_after = listing(dir.path());
        for (const auto& [name, content] : files_before) {
          files_after.erase(name);
        }
        // At most one new entry, the destination itself when it did not exist before, so a
        // leftover temporary fails the case.
        EXPECT_LE(files_after.size(), before.exists || setup.written.empty() ? 0U : 1U);
        break;
      }
    }
    setup.check();
    setup.after();
    // Gives owner access back to every real folder, such as the 0555 "closed" one, before dir goes
    // out of scope.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (!entry.is_symlink() && entry.is_directory()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
  }
}

// A close that reports a failure (a write error that only shows then) fails the commit, on
// both ways of writing, and a replaced destination keeps its old content.
bool failing_close(os::FileHandle handle) {
  ::close(static_cast<int>(handle));
  return false;
}

TEST(OutputFile, FailedCloseIsReported) {
  TempDir dir;
  write_file(dir.file("replaced"), "old");
  write_file(dir.file("linked"), "old");
  // "linked" has a second name, so by the destination rule it is written in place, while
  // "replaced" and "new" go through a replacement.
  fs::create_hard_link(dir.path() / "linked", dir.path() / "link");
  for (const char* name : {"replaced", "new", "linked"}) {
    SCOPED_TRACE(name);
    const auto result = testing::run_in_child([&] {
      // The hook is set inside the child, so the parent process keeps the normal close.
      os::close_written_file = failing_close;
      OutputFile out(dir.file(name));
      out.write(std::string_view("new content"));
      out.commit();
    });
    EXPECT_EQ(result.failure, "Could not write to destination file");
  }
  // The replaced file must keep its old content when the commit fails.
  EXPECT_EQ(read_text(dir.file("replaced")), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
  // Three entries, replaced, linked and link, mean "new" was never created and no temporary
  // remains.
  EXPECT_EQ(entries_in(dir), 3U) << "a temporary file was left";
}

#endif  // !defined(_WIN32)

TEST(ByteSource, FileAndMemoryServeTheSameBytes) {
  TempDir dir;
  Bytes content(3'000'000);
  for (std::size_t i = 0; i < content.size(); ++i) {
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a byte served from a
    // wrong offset shows.
    content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  write_file(dir.file("in"), content);
  ByteSource file = ByteSource::open_file(dir.file("in"));
  ByteSource memory = ByteSource::from_memory(content);
  for (ByteSource* source : {&file, &memory}) {
    EXPECT_TRUE(source->seekable());
    EXPECT_EQ(source->length(), content.size());
    std::uint8_t head[5];
    ASSERT_EQ(source->read(head, 5), 5U);
    EXPECT_TRUE(std::equal(head, head + 5, content.begin()));
    // peek does not advance, may return more than asked for, and starts after the 5 bytes already
    // read.
    const auto view = source->peek(100);
    ASSERT_GE(view.size(), 100U);
    EXPECT_EQ(view[0], content[5]);
    source->consume(100);
    EXPECT_EQ(source->position(), 105U);
    Bytes rest(content.size());
    // Asking for more than remains returns only what is left, 3000000 - 105 bytes.
    EXPECT_EQ(source->read(rest.data(), rest.size()), content.size() - 105);
    EXPECT_TRUE(std::equal(content.begin() + 105, content.end(), rest.begin()));
    EXPECT_FALSE(source->failed());
  }
}

// A file large enough to be read ahead on a second thread, walked through by peeks of every
// size up to the largest, partial consumes and reads: every byte must arrive once, in order,
// including the unread rests that are carried from one read-ahead buffer into the next.
TEST(ByteSource, ReadAheadServesEveryByteInOrder) {
  TempDir dir;
  // 11 MiB plus 12345 bytes, so the data does not end on a round size.
  Bytes content((std::size_t{11} << 20) + 12345);
  std::mt19937 random(11);
  for (std::uint8_t& byte : content) {
    byte = static_cast<std::uint8_t>(random());
  }
  write_file(dir.file("in"), content);
  ByteSource source = ByteSource::open_file(dir.file("in"));
  // One byte is peeked and consumed before read_ahead, so the read-ahead starts with part of the
  // data already taken.
  ASSERT_EQ(source.peek(2).size() >= 2, true);
  source.consume(1);
  source.read_ahead();
  std::size_t at = 1;
  while (at < content.size()) {
    // Each step asks for 1 to 65536 bytes.
    const std::size_t wanted = 1 + random() % (64 << 10);
    // About one step in four is a read; the others peek and consume a random prefix of the view.
    if (random() % 4 == 0) {
      Bytes got(wanted);
      const std::size_t count = source.read(got.data(), wanted);
      ASSERT_EQ(count, std::min(wanted, content.size() - at));
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(count),
                             content.begin() + static_cast<std::ptrdiff_t>(at)))
          << "read at " << at;
      at += count;
    } else {
      const auto view = source.peek(wanted);
      // A peek may return fewer bytes than asked for only at the end of the data.
      ASSERT_GE(view.size(), std::min(wanted, content.size() - at)) << "peek at " << at;
      ASSERT_TRUE(
          std::equal(view.begin(), view.end(), content.begin() + static_cast<std::ptrdiff_t>(at)))
          << "peek at " << at;
      // Anywhere from none to all of the view is consumed, leaving unread rests that the next
      // buffer has to carry.
      const std::size_t taken = random() % (view.size() + 1);
      source.consume(taken);
      at += taken;
    }
    ASSERT_EQ(source.position(), at);
  }
  // At the end a peek returns nothing and no failure has been recorded.
  EXPECT_TRUE(source.peek(1).empty());
  EXPECT_FALSE(source.failed());
}

// Closing a source whose reader thread is waiting for a buffer to come back ends the thread.
TEST(ByteSource, ReadAheadEndsWithAnEarlyClose) {
  TempDir dir;
  write_file(dir.file("in"), Bytes(std::size_t{20} << 20, 0x5A));
  // The source is closed once right after read_ahead starts, and once after a peek and a short
  // pause that let the thread run ahead.
  for (const bool read_some : {false, true}) {
    ByteSource source = ByteSource::open_file(dir.file("in"));
    source.read_ahead();
    if (read_some) {
      EXPECT_EQ(source.peek(1000)[999], 0x5A);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // close must end the reader thread without hanging; afterwards a peek returns nothing.
    source.close();
    EXPECT_TRUE(source.peek(1).empty());
  }
}

TEST(ByteSource, DevicesAreNotSeekable) {
#if defined(_WIN32)
  ByteSource device = ByteSource::open_file("NUL");
#else
  ByteSource device = ByteSource::open_file("/dev/zero");
#endif
  // A device opened as a file reports that it cannot seek.
  EXPECT_FALSE(device.seekable());
}

TEST(ByteSource, MissingFile) {
  // Opening a path in a missing folder fails with this message.
  EXPECT_EQ(failure_message([] { ByteSource::open_file("/nonexistent/travlok"); }),
            "Could not open source file");
}

}  // namespace
}  // namespace travlok
