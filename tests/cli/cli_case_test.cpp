// Runs every command-level case under tests/cli/cases against the built travlok executable.
//
// A case is data: a command line, the files present before the run, the exact standard output,
// the exit status and the files expected afterwards (see tests/cli/README.md for the format).
// Each case runs in a fresh temporary folder; standard error must stay empty, and the folder must
// hold exactly the expected files afterwards, so that a stray temporary file is caught too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace travlok {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::TempDir;

// TRAVLOK_SOURCE_DIR gives the source tree root; the case files and the paths of "file" bodies are
// resolved below it.
const fs::path SOURCE_ROOT = TRAVLOK_SOURCE_DIR;
const fs::path CASE_ROOT = SOURCE_ROOT / "tests" / "cli" / "cases";

// ---------------------------------------------------------------------------------------------
// Case files

class CaseError : public std::runtime_error {
 public:
  CaseError(int line, const std::string& message)
      : std::runtime_error("line " + std::to_string(line) + ": " + message) {}
};

// content compares with the given bytes, unchanged compares with the input's bytes before the run,
// and absent requires that no such file exists.
enum class Check { content, unchanged, absent };

struct FileSpec {
  std::string name;
  Check check = Check::content;
  std::string content;
};

struct Case {
  // One command line per "args:" line; each runs as a test of its own.
  std::vector<std::vector<std::string>> argument_lists;
  // parse_case always overwrites this from the last "status:" line and refuses a file without one.
  int status = -1;
  std::string standard_output;
  std::vector<FileSpec> inputs;
  std::vector<FileSpec> expected;
};

// -1 lets callers reject a non-digit by testing for a negative value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Decodes the escapes \\ \" \r \n \t \0 and \xHH.
std::string unescape(std::string_view text, int line) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // The pre-increment moves onto the escape letter; reaching the end means a lone trailing
    // backslash.
    if (++i == text.size()) {
      throw CaseError(line, "backslash at end of text");
    }
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'x': {
        // Each digit is bounds-checked before it is read, so "\x4" at the end of the text is an
        // error rather than a read past it.
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          throw CaseError(line, "\\x needs two hexadecimal digits");
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        throw CaseError(line, std::string("unknown escape \\") + text[i]);
    }
  }
  return out;
}

// Splits at blanks; "..." groups a word that may hold blanks or escapes, "" is an empty word.
std::vector<std::string> split_words(std::string_view text, int line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
      ++i;
    }
    if (i == text.size()) {
      break;
    }
    if (text[i] == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') {
        // A backslash skips the following character, so \" does not end the word; a backslash as
        // the last character carries end past the text and is reported as an unterminated quote.
        end += text[end] == '\\' ? 2 : 1;
      }
      if (end >= text.size()) {
        throw CaseError(line, "unterminated quote");
      }
      words.push_back(unescape(text.substr(i + 1, end - i - 1), line));
      i = end + 1;
      // A closing quote must be followed by a blank or the end of the text, so "a"b is refused.
      // For example, a "b c" "" splits into three words: a, b c and an empty word.
      if (i < text.size() && text[i] != ' ' && text[i] != '\t') {
        throw CaseError(line, "blank expected after a quoted word");
      }
    } else {
      std::size_t end = i;
      while (end < text.size() && text[end] != ' ' && text[end] != '\t') {
        ++end;
      }
      words.emplace_back(text.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

// Hexadecimal pairs, blanks between them optional; "XX*N" repeats a byte N times; '#' starts a
// comment that runs to the end of the line.
void append_hex(std::string_view text, int line, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      break;
    }
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    // A comment may start only where a pair would; a single digit or a non-hex character is
    // refused.
    if (i + 1 >= text.size() || hex_value(c) < 0 || hex_value(text[i + 1]) < 0) {
      throw CaseError(line, "hexadecimal pair expected at \"" + std::string(text.substr(i)) + "\"");
    }
    const char byte = static_cast<char>(hex_value(c) * 16 + hex_value(text[i + 1]));
    i += 2;
    std::size_t count = 1;
    if (i < text.size() && text[i] == '*') {
      std::size_t end = ++i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
      }
      if (end == i) {
        throw CaseError(line, "repeat count expected after '*'");
      }
      // Only the digits are converted, so "41*3 42" gives AAAB and a count of 0 adds nothing.
      count = std::stoul(std::string(text.substr(i, end - i)));
      i = end;
    }
    out.append(count, byte);
  }
}

// File names in cases are UTF-8. std::filesystem takes and gives a char string in the ANSI code
// page on Windows, so names cross over as UTF-8 explicitly.
fs::path utf8_path(const std::string& name) {
  // The string is copied byte by byte into a u8string so that the path keeps the UTF-8 meaning.
  return fs::path(std::u8string(name.begin(), name.end()));
}

std::string utf8_name(const fs::path& path) {
  // The generic form uses '/', so names compare equal to the names written in cases on every
  // platform.
  const std::u8string name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

std::string read_whole_file(const fs::path& path) {
  // Binary mode keeps CR bytes; a failure throws, and the test reports the exception.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// One "--- ..." section: its head words and the lines up to the next section.
struct Section {
  int line = 0;
  std::vector<std::string> head;
  std::vector<std::string> lines;
};

void check_no_body(const Section& section) {
  for (const auto& text : section.lines) {
    // Blank lines are allowed; any other line is a fault.
    if (!text.empty()) {
      throw CaseError(section.line, "this section takes no content");
    }
  }
}

// Turns a section's lines into bytes by the encoding named in its head (from `first` on).
std::string decode_body(const Section& section, std::size_t first) {
  // For example, the head "input a.bin hex" with first = 2 names the hex encoding and leaves no
  // extra words. Without an encoding word, lf is used.
  const auto& head = section.head;
  const std::string encoding = first < head.size() ? head[first] : "lf";
  const std::size_t extra = head.size() - std::min(head.size(), first + 1);
  std::string out;
  if (encoding == "lf" || encoding == "crlf") {
    for (const auto& text : section.lines) {
      // Every line gets its ending, the last one included, so the body line "x" gives "x\n".
      out += text + (encoding == "lf" ? "\n" : "\r\n");
    }
  } else if (encoding == "escaped") {
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
      // Escaped lines are joined with nothing between them, so line breaks must be written as \n;
      // error lines count from the line after the head.
      out += unescape(section.lines[i], section.line + 1 + static_cast<int>(i));
    }
  } else if (encoding == "hex") {
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
      append_hex(section.lines[i], section.line + 1 + static_cast<int>(i), out);
    }
  } else if (encoding == "file") {
    // "file" takes exactly one path and no body; it returns before the shared check for extra
    // words.
    if (extra != 1) {
      throw CaseError(section.line, "\"file\" takes one path");
    }
    check_no_body(section);
    return read_whole_file(SOURCE_ROOT / head[first + 1]);
  } else {
    throw CaseError(section.line, "unknown encoding \"" + encoding + "\"");
  }
  if (extra != 0) {
    throw CaseError(section.line, "unexpected words after \"" + encoding + "\"");
  }
  return out;
}

Case parse_case(const fs::path& path) {
  // Once a section has started, every following line belongs to it, blank and '#' lines included.
  // Only the lines before the first section are read as args, status or comments.
  std::istringstream in(read_whole_file(path));
  std::vector<Section> sections;
  std::vector<std::vector<std::string>> argument_lists;
  std::optional<int> status;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (text.starts_with("--- ")) {
      sections.push_back({line, split_words(std::string_view(text).substr(4), line), {}});
      if (sections.back().head.empty()) {
        throw CaseError(line, "section kind expected");
      }
    } else if (!sections.empty()) {
      sections.back().lines.push_back(text);
    } else if (text.empty() || text.starts_with("#")) {
      continue;
    } else if (text.starts_with("args:")) {
      argument_lists.push_back(split_words(std::string_view(text).substr(5), line));
    } else if (text.starts_with("status:")) {
      // A later "status:" line replaces an earlier one; a value that is not a number throws from
      // std::stoi.
      status = std::stoi(text.substr(7));
    } else {
      throw CaseError(line, "\"args:\", \"status:\", a comment or a section expected");
    }
  }
  if (argument_lists.empty()) {
    // At this point line counts every line, so these faults point at the end of the file.
    throw CaseError(line, "no \"args:\" line");
  }
  if (!status) {
    throw CaseError(line, "no \"status:\" line");
  }

  Case result;
  result.argument_lists = std::move(argument_lists);
  result.status = *status;
  bool have_stdout = false;
  std::set<std::string> input_names;
  std::set<std::string> expected_names;
  for (const auto& section : sections) {
    const auto& head = section.head;
    const std::string& kind = head[0];
    if (kind == "stdout") {
      if (have_stdout) {
        throw CaseError(section.line, "second stdout section");
      }
      have_stdout = true;
      // Without a stdout section the expected output stays empty.
      result.standard_output = decode_body(section, 1);
    } else if (kind == "input" || kind == "expect") {
      if (head.size() < 2) {
        throw CaseError(section.line, "file name expected");
      }
      FileSpec file{head[1], Check::content, {}};
      // Refuses empty and absolute names and any name holding "..", even inside a word, so every
      // file stays within the temporary folder.
      if (file.name.empty() || utf8_path(file.name).is_absolute() ||
          file.name.find("..") != std::string::npos) {
        throw CaseError(section.line, "a file name inside the case folder expected");
      }
      const std::string mode = head.size() > 2 ? head[2] : "";
      // Only expect sections take unchanged or absent; otherwise the third word is read as an
      // encoding.
      if (kind == "expect" && (mode == "unchanged" || mode == "absent")) {
        if (head.size() > 3) {
          throw CaseError(section.line, "unexpected words after " + mode);
        }
        check_no_body(section);
        file.check = mode == "unchanged" ? Check::unchanged : Check::absent;
      } else {
        file.content = decode_body(section, 2);
      }
      // Duplicates are counted per kind, so one name may appear both as an input and as an
      // expectation.
      auto& names = kind == "input" ? input_names : expected_names;
      if (!names.insert(file.name).second) {
        throw CaseError(section.line, "file " + file.name + " named twice");
      }
      (kind == "input" ? result.inputs : result.expected).push_back(std::move(file));
    } else {
      throw CaseError(section.line, "unknown section \"" + kind + "\"");
    }
  }
  for (const auto& file : result.expected) {
    // unchanged compares with the input's bytes before the run, so that input must exist.
    if (file.check == Check::unchanged && !input_names.contains(file.name)) {
      throw CaseError(0, "\"unchanged\" needs an input named " + file.name);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Reporting differences

// Text with every byte outside printable ASCII shown as an escape, line ends kept visible.
std::string visible(std::string_view bytes, std::size_t limit = 4000) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      // A newline is shown as \n followed by a real line break, so that long outputs stay
      // readable; beyond `limit` bytes only "..." is added.
      out += "\\n\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (bytes.size() > limit) {
    out += "...";
  }
  return out;
}

std::string hex_window(std::string_view bytes, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < bytes.size() && i < from + count; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X ", static_cast<unsigned char>(bytes[i]));
    out += pair;
  }
  // When `from` is at or past the end there is nothing to show.
  return out.empty() ? "(nothing)" : out;
}

// Empty when equal; otherwise where and how the bytes differ.
std::string describe_difference(std::string_view expected, std::string_view actual) {
  if (expected == actual) {
    return "";
  }
  // `at` is the first differing offset, or the shorter length when one side is a prefix of the
  // other.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
    ++at;
  }
  // The window starts 16 bytes before the difference; a difference at offset 20 shows 48 bytes
  // from offset 4.
  const std::size_t from = at >= 16 ? at - 16 : 0;
  std::ostringstream out;
  out << "expected " << expected.size() << " bytes, got " << actual.size()
      << "; first difference at offset " << at << "\n  expected from offset " << from << ": "
      << hex_window(expected, from, 48) << "\n  actual   from offset " << from << ": "
      << hex_window(actual, from, 48);
  return out.str();
}

// Every file below `root` (symbolic links included), as paths relative to it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // symlink_status is used so that a link to a folder is listed as an entry; plain folders are
    // left out.
    if (!fs::is_directory(entry.symlink_status())) {
      names.insert(utf8_name(fs::relative(entry.path(), root)));
    }
  }
  return names;
}

// ---------------------------------------------------------------------------------------------
// The test

struct CaseFile {
  // Test name: the path below cases/ with every other character made '_'; for a file with several
  // "args:" lines, followed by "__" and its arguments made the same way.
  std::string name;
  fs::path path;
  std::size_t run = 0;  // which "args:" line
};

// GoogleTest uses this to print the parameter; the run number is shown counting from 1.
void PrintTo(const CaseFile& file, std::ostream* out) {
  *out << file.path.string() << " #" << file.run + 1;
}

std::string identifier(std::string text) {
  // Every character that is not a letter or digit becomes '_', so "a-b.c" gives "a_b_c".
  std::replace_if(
      text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return text;
}

std::vector<CaseFile> find_cases() {
  std::vector<CaseFile> cases;
  std::error_code error;
  // The error_code overload keeps a missing case folder from throwing; the empty result is caught
  // by CaseFolderHoldsCasesOfDistinctNames.
  for (const auto& entry : fs::recursive_directory_iterator(CASE_ROOT, error)) {
    if (entry.path().extension() != ".case") {
      continue;
    }
    const std::string name =
        identifier(fs::relative(entry.path(), CASE_ROOT).replace_extension().generic_string());
    // A file that cannot be parsed still becomes one test, which reports the fault.
    std::vector<std::vector<std::string>> argument_lists(1);
    try {
      // On a parse failure the single empty list stays, so the file becomes one test named after
      // the path alone.
      argument_lists = parse_case(entry.path()).argument_lists;
    } catch (const std::exception&) {
    }
    for (std::size_t run = 0; run < argument_lists.size(); ++run) {
      std::string words = "no_arguments";
      if (!argument_lists[run].empty()) {
        words.clear();
        for (const auto& word : argument_lists[run]) {
          if (!words.empty()) {
            words += '_';
          }
          // An empty argument is named "empty" so that it still shows in the test name.
          words += identifier(word.empty() ? "empty" : word);
        }
      }
      cases.push_back({argument_lists.size() == 1 ? name : name + "__" + words, entry.path(), run});
    }
  }
  // Sorting gives a stable order and puts equal names next to each other for the check below.
  std::sort(cases.begin(), cases.end(),
            [](const CaseFile& a, const CaseFile& b) { return a.name < b.name; });
  return cases;
}

class CommandLineCase : public ::testing::TestWithParam<CaseFile> {};

TEST_P(CommandLineCase, Runs) {
  const fs::path& case_path = GetParam().path;
  Case test_case;
  try {
    // The case is parsed again here, so a broken file fails its own test; FAIL() returns from the
    // test.
    test_case = parse_case(case_path);
  } catch (const std::exception& error) {
    FAIL() << case_path.string() << ": " << error.what();
  }

  TempDir dir;
  std::map<std::string, std::string> before;
  for (const auto& input : test_case.inputs) {
    const fs::path target = dir.path() / utf8_path(input.name);
    // Names may hold subfolders, which are created first.
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << input.content;
    // The content is recorded so that unchanged checks can compare with it.
    before[input.name] = input.content;
  }

  const ChildResult run =
      testing::run_travlok(test_case.argument_lists.at(GetParam().run), dir.path().string());

  EXPECT_EQ(run.exit_status, test_case.status) << "exit status";
  EXPECT_EQ(visible(run.standard_output), visible(test_case.standard_output)) << "standard output";
  EXPECT_EQ(run.standard_error, "") << "standard error must stay empty";

  // Inputs that no expectation names must be unchanged.
  std::map<std::string, const FileSpec*> expected;
  for (const auto& file : test_case.expected) {
    expected[file.name] = &file;
  }
  // The implicit specs are kept in their own vector and fully built before any pointer to them is
  // stored, so those pointers stay valid.
  std::vector<FileSpec> implicit;
  for (const auto& input : test_case.inputs) {
    if (!expected.contains(input.name)) {
      implicit.push_back({input.name, Check::unchanged, {}});
    }
  }
  for (const auto& file : implicit) {
    expected[file.name] = &file;
  }

  const std::set<std::string> present = files_below(dir.path());
  for (const auto& [name, file] : expected) {
    const fs::path path = dir.path() / utf8_path(name);
    if (file->check == Check::absent) {
      EXPECT_FALSE(present.contains(name)) << name << " should not exist";
      continue;
    }
    if (!present.contains(name)) {
      ADD_FAILURE() << name << " is missing";
      continue;
    }
    // unchanged compares with the bytes written before the run, not with anything in the expect
    // section.
    const std::string& want = file->check == Check::unchanged ? before[name] : file->content;
    const std::string got = read_whole_file(path);
    const std::string difference = describe_difference(want, got);
    if (!difference.empty()) {
      ADD_FAILURE() << name << " differs: " << difference << "\n  as text it reads\n"
                    << visible(got, 2000);
    }
  }
  // Every file left in the folder must be named by an input or an expectation, so a stray
  // temporary file fails the test.
  for (const auto& name : present) {
    EXPECT_TRUE(expected.contains(name)) << "unexpected file " << name << " after the run";
  }

  // Kept where asked, so that the results of two builds can be compared file by file
  // (tests/windows/compare_outputs.sh).
  const char* const keep = std::getenv("TRAVLOK_CASE_OUTPUTS");
  // An empty variable counts as unset. Each test gets a folder named after it, holding a copy of
  // the files and the output with the exit status.
  if (keep != nullptr && *keep != '\0') {
    const fs::path folder = fs::path(keep) / GetParam().name;
    fs::create_directories(folder);
    fs::copy(dir.path(), folder / "files", fs::copy_options::recursive);
    std::ofstream(folder / "printed", std::ios::binary)
        << run.standard_output << "\nexit status " << run.exit_status << "\n";
  }
}

// The name generator returns the already sanitised name, since test names may hold only letters,
// digits and '_'.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineCase, ::testing::ValuesIn(find_cases()),
                         [](const ::testing::TestParamInfo<CaseFile>& info) {
                           return info.param.name;
                         });

// A missing or empty case folder would otherwise pass silently, and two runs of the same name
// would hide one of them.
TEST(CommandLineCases, CaseFolderHoldsCasesOfDistinctNames) {
  const std::vector<CaseFile> cases = find_cases();
  EXPECT_FALSE(cases.empty()) << CASE_ROOT;
  // Because find_cases sorts by name, comparing neighbours finds every duplicate.
  for (std::size_t i = 1; i < cases.size(); ++i) {
    EXPECT_NE(cases[i - 1].name, cases[i].name) << cases[i].path;
  }
}

}  // namespace
}  // namespace travlok
