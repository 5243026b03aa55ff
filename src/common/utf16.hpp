// Text between the tool's UTF-8 and the UTF-16 of Windows' file and command-line functions.
//
// Names are held as UTF-8 everywhere inside the tool. Windows names may contain unpaired
// surrogates, which UTF-8 has no form for; they are carried in the three-byte form that a
// surrogate's code point would have (the generalised UTF-8 of WTF-8), so that every name a
// Windows call returns converts back to exactly the same UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace travlok {

// UTF-16 as UTF-8; an unpaired surrogate becomes its three-byte form.
std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 as UTF-16; the three-byte form of a surrogate becomes that surrogate. A byte that starts
// no valid sequence (a stray continuation byte, an overlong or truncated sequence, a value above
// U+10FFFF) becomes U+FFFD, and converting goes on with the next byte.
std::u16string utf8_to_utf16(std::string_view text);

#if defined(_WIN32)
// The same conversions for the wchar_t strings of the Windows API, where wchar_t is UTF-16.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
#endif

}  // namespace travlok
