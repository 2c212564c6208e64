// Conversion of the plug-in's wide-character texts into the UTF-16 units the host displays.
#pragma once

// Writes `text` (UTF-32 code units) as UTF-16 into `out`, at most n units for a text of n characters, then
// a zero unit: the caller provides n + 1 units. Invalid code points become U+FFFD; a character that would
// need more units than are left ends the text.
void copyConvertStringLiteralIntoUTF16(const wchar_t* text, unsigned short* out);
