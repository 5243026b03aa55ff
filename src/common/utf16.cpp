/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. UTF-16 is read unit by unit,
 * joining a high surrogate with the low one right after it. UTF-8 goes through next_code, which
 * turns any byte that starts no valid sequence into U+FFFD. Surrogate code points are encoded and
 * decoded like any other three-byte value, so an unpaired surrogate survives a round trip.
 */
#include "common/utf16.hpp"

#include <cstdint>

namespace travlok {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Picks the form by the value's size: 0xE9 gives 0xC3 (0xC0 | 0xE9 >> 6), then 0xA9 (0x80 | the
// low six bits). A surrogate such as 0xD800 takes the three-byte branch like any other code below
// 0x10000.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    // Taking off 0x10000 leaves 20 bits, split into two halves of 10. For example, 0x1F600 becomes
    // 0xF600, which gives 0xD83D and then 0xDE00.
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (code >> 10));
    out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
  }
}

// Decodes the sequence at `at` and moves `at` past it; an invalid sequence gives REPLACEMENT
// and moves on by one byte.
char32_t next_code(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;  // the smallest code point of this length: smaller ones are overlong
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  // 0xC0 and 0xC1 fall to the else branch, because every two-byte sequence they could start would
  // be overlong.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    least = 0x10000;
  } else {
    ++at;
    return REPLACEMENT;
  }
  // The caller keeps `at` below the size, so this subtraction cannot wrap. A truncated sequence
  // gives one replacement, and the bytes after its lead are then decoded again on their own.
  if (text.size() - at < length) {
    ++at;
    return REPLACEMENT;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return REPLACEMENT;
    }
    code = (code << 6) | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF) {
    ++at;
    return REPLACEMENT;
  }
  at += length;
  return code;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (is_high_surrogate(code) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate
      // with no low one after it is kept as it is.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, code);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    append_utf16(out, next_code(text, at));
  }
  return out;
}

#if defined(_WIN32)
std::wstring to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}
#endif

}  // namespace travlok
