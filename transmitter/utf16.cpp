// UTF-32 to UTF-16 conversion of the plug-in's display name.
#include "transmitter/utf16.h"

#include <cwchar>

// Converts UTF-32 text to UTF-16 within a budget of one unit per input character, which relies on
// wchar_t being 32 bits wide.
static_assert(sizeof(wchar_t) == 4, "wide texts are UTF-32 on this platform");

void copyConvertStringLiteralIntoUTF16(const wchar_t* text, unsigned short* out) {
    const std::size_t room = std::wcslen(text);  // units available before the terminating zero
    std::size_t used = 0;
    for (const wchar_t* c = text; *c != 0; ++c) {
        char32_t point = static_cast<char32_t>(*c);
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) point = 0xFFFD;
        if (point < 0x10000) {
            if (used + 1 > room) break;
            out[used++] = static_cast<unsigned short>(point);
        } else {
            // A pair is never split: a text holding only U+1F600 has room for one unit and comes
            // out empty.
            if (used + 2 > room) break;
            point -= 0x10000;
            // U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
            out[used++] = static_cast<unsigned short>(0xD800 + (point >> 10));
            out[used++] = static_cast<unsigned short>(0xDC00 + (point & 0x3FF));
        }
    }
    out[used] = 0;
}
