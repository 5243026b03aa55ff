/*
 * Tests the UTF-8 and UTF-16 converters in both directions, including lone surrogates written as
 * three-byte sequences. A second table checks that malformed UTF-8 turns each bad byte into
 * U+FFFD.
 */
#include "common/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace travlok {
namespace {

// One case: a label printed on failure, and the same text in each encoding.
struct RoundTrip {
  const char* label;
  std::string utf8;
  std::u16string utf16;
};

// Every UTF-16 string, paired surrogates or not, survives the way through UTF-8 and back.
TEST(Utf16, ConvertsBothWaysAndBackUnchanged) {
  // Each lone surrogate maps to its own three-byte form, for example 0xD800 to ED A0 80, so
  // unpaired UTF-16 still round-trips.
  const RoundTrip cases[] = {
      {"empty", "", u""},
      {"ASCII", "image.s19", u"image.s19"},
      {"two bytes",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       u"Gr\u00FC\u00DFe"},
      {"three bytes", "\xE2\x82\xAC\xE6\x96\x87", u"\u20AC\u6587"},
      {"largest of three bytes", "\xEF\xBF\xBF", u"\uFFFF"},
      {"surrogate pair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"lone high surrogate", "a\xED\xA0\x80z", std::u16string{u'a', 0xD800, u'z'}},
      {"lone low surrogate", "\xED\xB0\x80", std::u16string{0xDC00}},
      {"high surrogate at the end", "x\xED\xAF\xBF", std::u16string{u'x', 0xDBFF}},
      {"low before high", "\xED\xB0\x80\xED\xA0\x80", std::u16string{0xDC00, 0xD800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.label;
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.label;
  }
}

// Bytes that are no UTF-8 each become U+FFFD; the text around them is kept.
TEST(Utf16, ReplacesEachByteThatStartsNoValidSequence) {
  constexpr char16_t R = 0xFFFD;
  // Replacement is per byte: E0 80 AF yields three R, not one.
  const RoundTrip cases[] = {
      {"stray continuation byte", "a\x80z", std::u16string{u'a', R, u'z'}},
      {"overlong slash", "\xC0\xAF", std::u16string{R, R}},
      {"overlong three bytes", "\xE0\x80\xAF", std::u16string{R, R, R}},
      {"truncated at the end", "a\xE2\x82", std::u16string{u'a', R, R}},
      {"truncated before ASCII", "\xE2\x82z", std::u16string{R, R, u'z'}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::u16string{R, R, R, R}},
      {"no lead byte", "\xF8\xFF", std::u16string{R, R}},
  };
  // Only UTF-8 to UTF-16 is checked, since U+FFFD cannot convert back to the bytes it replaced.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.label;
  }
}

}  // namespace
}  // namespace travlok
