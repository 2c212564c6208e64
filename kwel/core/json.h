// A small JSON value (null, object, array, string, floating, integral, boolean) with a lenient
// recursive-descent reader that reports problems as lines on standard error and carries on.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace kwel::core::json {

class JSON {
public:
    enum class Class : int32_t {
        Null = 0,
        Object = 1,
        Array = 2,
        String = 3,
        Floating = 4,
        Integral = 5,
        Boolean = 6
    };

    // Containers nested deeper than this are cut off with an error line.
    static constexpr int k_max_depth = 512;

    JSON() = default;
    JSON(const JSON& other);
    JSON(JSON&& other) noexcept;
    JSON& operator=(const JSON& other);
    JSON& operator=(JSON&& other) noexcept;
    ~JSON();

    // Parses one value from the start of `text`; text after it is ignored. Numeric conversions that
    // cannot be made raise std::invalid_argument or std::out_of_range to the caller.
    static JSON Load(const std::string& text);
    // The same, with the number of problems the reader reported (0 for well-formed text).
    static JSON Load(const std::string& text, int& problems);
    // The same, with the offset just after the value (the length of the text when it was all read).
    static JSON Load(const std::string& text, int& problems, std::size_t& end);

    // Turns the value into an Array when it is not one, grows it with Null elements to index + 1, and
    // returns the element.
    JSON& operator[](uint32_t index);
    // Frees the payload and makes an empty one of the new kind; no effect when the kind is unchanged.
    void SetType(Class kind);
    // For a String: ok = true and the text with '"', '\\', '\b', '\f', '\n', '\r', '\t' escaped. Else
    // ok = false and "".
    std::string ToString(bool& ok) const;

    // Read access.
    Class JSONType() const { return m_kind; }
    std::size_t length() const;                    // elements of an Array or members of an Object, else 0
    const JSON* at(uint32_t index) const;          // null when not an Array or out of range
    const JSON* at(const std::string& key) const;  // null when not an Object or no such member
    int64_t ToInt() const { return m_kind == Class::Integral ? m_payload.integral : 0; }
    double ToFloat() const { return m_kind == Class::Floating ? m_payload.floating : 0.0; }
    bool ToBool() const { return m_kind == Class::Boolean && m_payload.boolean; }

    using object_type = std::map<std::string, JSON>;
    using array_type = std::deque<JSON>;

private:
    friend class parser;
    void free_payload();
    void copy_payload(const JSON& other);

    union payload {
        object_type* object;
        array_type* array;
        std::string* string;
        double floating;
        int64_t integral;
        bool boolean;
    };
    payload m_payload{};
    Class m_kind = Class::Null;
};

}  // namespace kwel::core::json
