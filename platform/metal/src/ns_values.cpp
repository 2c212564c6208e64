// Strings, numbers, dictionaries and errors of the Foundation stand-in.
#include <Foundation/Foundation.hpp>

namespace NS {

// Implements the Foundation value objects on top of standard containers and the shared reference
// count. Objects from alloc and init belong to the caller, while the static factories return
// autoreleased ones that must be retained to outlive the pool. Dictionaries and errors retain what
// they hold and release it in their destructors.
String* String::alloc() { return new String(); }

String* String::init(const char* text, StringEncoding) {
    // Null text becomes an empty string.
    m_text = text ? text : "";
    return this;
}

String* String::string(const char* text, StringEncoding encoding) {
    return alloc()->init(text, encoding)->autorelease();
}

// The returned pointer belongs to the string and must not outlive it or a change of its text.
const char* String::cString(StringEncoding encoding) const {
    if (encoding != ASCIIStringEncoding) return m_text.c_str();
    // The bytes are read as unsigned; as signed char, values above 0x7F would be negative and slip
    // through the test.
    for (unsigned char c : m_text) {
        if (c > 0x7F) return nullptr;  // does not convert
    }
    return m_text.c_str();
}

Number* Number::number(int32_t value) { return (new Number(value))->autorelease(); }
Number* Number::number(uint32_t value) { return (new Number(value))->autorelease(); }
Number* Number::number(int64_t value) { return (new Number(value))->autorelease(); }
// The cast keeps the bit pattern: 18446744073709551615 is stored as -1.
Number* Number::number(uint64_t value) { return (new Number(static_cast<int64_t>(value)))->autorelease(); }

Dictionary* Dictionary::alloc() { return new Dictionary(); }

// Pairs with a null key or object are skipped. Duplicate keys are all stored, and find returns the
// one added first. With a count of 0 the arrays are not read, so they may be null.
Dictionary* Dictionary::init(const Object* const* objects, const Object* const* keys, UInteger count) {
    for (UInteger i = 0; i < count; ++i) {
        Object* key = const_cast<Object*>(keys[i]);
        Object* object = const_cast<Object*>(objects[i]);
        if (!key || !object) continue;
        key->retain();
        object->retain();
        m_entries.emplace_back(key, object);
    }
    return this;
}

Dictionary* Dictionary::dictionary(const Object* const* objects, const Object* const* keys, UInteger count) {
    return alloc()->init(objects, keys, count)->autorelease();
}

Dictionary* Dictionary::dictionary() { return alloc()->init(nullptr, nullptr, 0)->autorelease(); }

Dictionary::~Dictionary() {
    for (auto& [key, object] : m_entries) {
        key->release();
        object->release();
    }
}

// A linear search that matches by address or, for string keys, by text; other kinds of key match
// only as the same object. The result is borrowed from the dictionary.
Object* Dictionary::find(const Object* key) const {
    const auto* key_text = dynamic_cast<const String*>(key);
    for (const auto& [stored_key, object] : m_entries) {
        if (stored_key == key) return object;
        if (key_text && key_text->isEqualToString(dynamic_cast<const String*>(stored_key))) return object;
    }
    return nullptr;
}

String* LocalizedDescriptionKey() {
    static String* const key = String::alloc()->init("NSLocalizedDescription", UTF8StringEncoding);
    return key;
}

Error* Error::alloc() { return new Error(); }

// Copies the domain but retains the user info. The description comes from the user info when it
// has one; otherwise it is built, for example as "The operation couldn't be completed.
// (MTLLibraryErrorDomain error 3.)".
Error* Error::init(const String* domain, Integer code, const Dictionary* userInfo) {
    m_domain = String::alloc()->init(domain ? domain->utf8String() : "", UTF8StringEncoding);
    m_code = code;
    if (userInfo) m_user_info = const_cast<Dictionary*>(userInfo)->retain();
    const String* description = userInfo ? userInfo->object<String>(LocalizedDescriptionKey()) : nullptr;
    if (description) {
        m_description = const_cast<String*>(description)->retain();
    } else {
        std::string text = "The operation couldn't be completed. (" + std::string(m_domain->utf8String()) +
                           " error " + std::to_string(code) + ".)";
        m_description = String::alloc()->init(text.c_str(), UTF8StringEncoding);
    }
    return this;
}

Error* Error::error(const String* domain, Integer code, const Dictionary* userInfo) {
    return alloc()->init(domain, code, userInfo)->autorelease();
}

Error::~Error() {
    if (m_domain) m_domain->release();
    if (m_user_info) m_user_info->release();
    if (m_description) m_description->release();
}

}  // namespace NS
