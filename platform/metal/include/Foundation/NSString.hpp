// Stand-in for Foundation's immutable string (UTF-8 only).
#pragma once

#include <string>

#include "NSObject.hpp"

namespace NS {

// Wraps a std::string as a reference-counted Foundation object, whose readers take the text
// straight from the stored copy.
enum StringEncoding : UInteger { ASCIIStringEncoding = 1, UTF8StringEncoding = 4 };

class String : public Referencing<String> {
public:
    static String* alloc();
    String* init(const char* text, StringEncoding encoding);
    // An autoreleased string.
    static String* string(const char* text, StringEncoding encoding);

    const char* utf8String() const { return m_text.c_str(); }
    const char* cString(StringEncoding encoding) const;
    // Counts bytes, not characters: "é" is two UTF-8 bytes and gives 2.
    UInteger length() const { return m_text.size(); }
    // Compares content, not identity; null compares unequal.
    bool isEqualToString(const String* other) const { return other && other->m_text == m_text; }

private:
    String() = default;
    std::string m_text;
    std::string m_ascii;
};

}  // namespace NS
