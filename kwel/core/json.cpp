// JSON value ownership and the lenient reader: every syntax problem writes one line to standard error and
// yields a substitute value; the text's end stops every construct, and nesting is bounded.
#include "kwel/core/json.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

namespace kwel::core::json {

// Holds a tagged value that owns at most one heap object, and builds such values from text in a
// single pass. The kind says which payload member is live, so the two must change together. Load
// puts a parser on the stack; its parse_next looks at one character and picks the routine for that
// value, and the array and object routines call parse_next again for their contents. The offset,
// problem count, nesting depth and stop flag live in the parser and are shared by all levels of
// that recursion.
JSON::JSON(const JSON& other) {
    copy_payload(other);
}

// Takes over the heap object and leaves the source Null, so that only one of the two destructors
// deletes it.
JSON::JSON(JSON&& other) noexcept : m_payload(other.m_payload), m_kind(other.m_kind) {
    other.m_payload = {};
    other.m_kind = Class::Null;
}

// The copy is finished before anything is freed. If an allocation throws, this value is unchanged,
// and assigning a value one of its own elements works, since the element is copied before its
// container goes.
JSON& JSON::operator=(const JSON& other) {
    if (this == &other) return *this;
    JSON copy(other);
    return *this = std::move(copy);
}

JSON& JSON::operator=(JSON&& other) noexcept {
    if (this == &other) return *this;
    free_payload();
    m_payload = other.m_payload;
    m_kind = other.m_kind;
    other.m_payload = {};
    other.m_kind = Class::Null;
    return *this;
}

JSON::~JSON() {
    free_payload();
}

// Deleting a container destroys its elements, which free their own payloads in turn. The kind is
// left as it was, so a caller that keeps the object must set m_kind afterwards.
void JSON::free_payload() {
    switch (m_kind) {
        case Class::Object:
            delete m_payload.object;
            break;
        case Class::Array:
            delete m_payload.array;
            break;
        case Class::String:
            delete m_payload.string;
            break;
        default:
            break;
    }
    m_payload = {};
}

// Expects this value to own nothing yet, as in the copy constructor; an existing payload would
// leak. Copying a map or deque runs the JSON copy constructor on each element, so the result
// shares nothing with `other`.
void JSON::copy_payload(const JSON& other) {
    switch (other.m_kind) {
        case Class::Object:
            m_payload.object = new object_type(*other.m_payload.object);
            break;
        case Class::Array:
            m_payload.array = new array_type(*other.m_payload.array);
            break;
        case Class::String:
            m_payload.string = new std::string(*other.m_payload.string);
            break;
        default:
            m_payload = other.m_payload;
            break;
    }
    m_kind = other.m_kind;
}

void JSON::SetType(Class kind) {
    // Keeps the contents when the kind already matches; operator[] relies on this to leave an
    // existing array alone.
    if (kind == m_kind) return;
    free_payload();
    switch (kind) {
        case Class::Object:
            m_payload.object = new object_type();
            break;
        case Class::Array:
            m_payload.array = new array_type();
            break;
        case Class::String:
            m_payload.string = new std::string();
            break;
        case Class::Boolean:
            m_payload.boolean = false;
            break;
        default:
            break;
    }
    m_kind = kind;
}

JSON& JSON::operator[](uint32_t index) {
    SetType(Class::Array);
    // Widened before adding 1, since index 4294967295 would wrap to 0 in 32 bits. Index 3 on an
    // empty array grows it to four elements, the first three Null.
    if (m_payload.array->size() < static_cast<std::size_t>(index) + 1)
        m_payload.array->resize(std::size_t{index} + 1);
    return (*m_payload.array)[index];
}

std::string JSON::ToString(bool& ok) const {
    if (m_kind != Class::String) {
        ok = false;
        return {};
    }
    ok = true;
    std::string out;
    // A lower bound only: each escaped character takes two, so a"b grows from three characters to
    // four.
    out.reserve(m_payload.string->size());
    for (const char c : *m_payload.string) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::size_t JSON::length() const {
    if (m_kind == Class::Array) return m_payload.array->size();
    if (m_kind == Class::Object) return m_payload.object->size();
    return 0;
}

// The pointer leads into this value's own storage, so it must not be used once the value is
// reassigned or destroyed.
const JSON* JSON::at(uint32_t index) const {
    if (m_kind != Class::Array || index >= m_payload.array->size()) return nullptr;
    return &(*m_payload.array)[index];
}

const JSON* JSON::at(const std::string& key) const {
    if (m_kind != Class::Object) return nullptr;
    // Uses find, because the map's operator[] would insert a missing key and cannot be called on a
    // const map.
    const auto found = m_payload.object->find(key);
    return found == m_payload.object->end() ? nullptr : &found->second;
}

// The reader: one pass over the text with an offset; reading at or past the end gives '\0'.
class parser {
public:
    // Keeps a reference, not a copy: the text must outlive the parser.
    explicit parser(const std::string& text) : m_text(text) {}

    // The problems reported so far.
    int problems() const { return m_problems; }
    // The offset of the next character to read.
    std::size_t position() const { return m_pos; }

    // Consumes leading white space but not the value's first character; each routine called from
    // here steps over its own opening character.
    JSON parse_next() {
        skip_white_space();
        const char c = peek();
        if (c == '"') return parse_string();
        if (c == '[' || c == '{') {
            // Tested before the depth is raised, so 512 nested containers are read and the 513th
            // is refused. This bounds the recursion and with it the stack.
            if (m_depth >= JSON::k_max_depth) {
                problem() << "ERROR: Parse: nesting deeper than " << JSON::k_max_depth << " levels at '" << c
                          << "'\n";
                // The flag makes every open container return at once, and the jump to the end
                // leaves nothing to read, so the limit costs one error line instead of one per
                // level.
                m_stopped = true;
                m_pos = m_text.size();
                return {};
            }
            ++m_depth;
            JSON value = c == '[' ? parse_array() : parse_object();
            --m_depth;
            return value;
        }
        if (c == 't' || c == 'f') return parse_bool();
        if (c == 'n') return parse_null();
        if ((c >= '0' && c <= '9') || c == '-') return parse_number();
        // The character is not consumed, so an enclosing container meets it again: "[x]" reports
        // two problems and gives an empty array. Empty text also ends here, with '\0'.
        problem() << "ERROR: Parse: Unknown starting character '" << c << "'\n";
        return {};
    }

private:
    // Counts a problem and starts its line on standard error.
    std::ostream& problem() {
        ++m_problems;
        return std::cerr;
    }

    char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    // A NUL inside the text also peeks as '\0', so loops that must tell it from the end ask here.
    // The test is >= because parse_number can step one past the end.
    bool at_end() const { return m_pos >= m_text.size(); }
    static bool is_white_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    void skip_white_space() {
        while (!at_end() && is_white_space(m_text[m_pos])) ++m_pos;
    }
    static bool ends_number(char c) { return is_white_space(c) || c == ',' || c == ']' || c == '}'; }
    static bool is_hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static JSON make_string(std::string text) {
        JSON value;
        value.SetType(JSON::Class::String);
        *value.m_payload.string = std::move(text);
        return value;
    }

    JSON parse_string() {
        ++m_pos;  // opening quote
        std::string collected;
        // Leaves through the closing quote or a bad unicode escape; running out of text falls
        // through to the error below. Raw line breaks and control characters are kept as they are.
        while (!at_end()) {
            const char c = m_text[m_pos++];
            if (c == '"') return make_string(std::move(collected));
            if (c != '\\') {
                collected += c;
                continue;
            }
            const char escaped = peek();
            // A backslash as the last character has nothing after it to consume, so the offset
            // stays at the end and the missing quote is reported.
            if (!at_end()) ++m_pos;
            switch (escaped) {
                case '"':
                    collected += '"';
                    break;
                case '\\':
                    collected += '\\';
                    break;
                case '/':
                    collected += '/';
                    break;
                case 'b':
                    collected += '\b';
                    break;
                case 'f':
                    collected += '\f';
                    break;
                case 'n':
                    collected += '\n';
                    break;
                case 'r':
                    collected += '\r';
                    break;
                case 't':
                    collected += '\t';
                    break;
                case 'u': {
                    collected += "\\u";
                    for (int i = 0; i < 4; ++i) {
                        const char h = peek();
                        // Text that ends inside the escape is caught here too, since '\0' is not a
                        // hex digit. What was collected is dropped and the offset stays on the
                        // offending character.
                        if (!is_hex(h)) {
                            problem() << "ERROR: String: Expected hex character in unicode escape, found '"
                                      << h << "'\n";
                            return make_string({});
                        }
                        collected += h;
                        ++m_pos;
                    }
                    break;
                }
                default:
                    collected += '\\';
                    break;
            }
        }
        problem() << "ERROR: String: Expected '\"' before the end of the text, found '" << '\0' << "'\n";
        return make_string({});
    }

    JSON parse_array() {
        JSON array;
        array.SetType(JSON::Class::Array);
        ++m_pos;  // '['
        skip_white_space();
        if (peek() == ']') {
            ++m_pos;
            return array;
        }
        for (uint32_t index = 0;; ++index) {
            // After a trailing comma this meets the ']', reports it and yields Null, so "[1,]"
            // gives two elements, 1 and Null, with one problem.
            JSON element = parse_next();
            if (m_stopped) return array;
            array.m_payload.array->push_back(std::move(element));
            skip_white_space();
            const char c = peek();
            if (c == ',') {
                ++m_pos;
                continue;
            }
            if (c == ']') {
                ++m_pos;
                return array;
            }
            problem() << "ERROR: Array: Expected ',' or ']', found '" << c << "'\n";
            // A missing separator discards the elements read so far: "[1 2]" gives an empty array.
            // parse_object differs here and keeps its members.
            JSON empty;
            empty.SetType(JSON::Class::Array);
            return empty;
        }
    }

    JSON parse_object() {
        JSON object;
        object.SetType(JSON::Class::Object);
        ++m_pos;  // '{'
        skip_white_space();
        if (peek() == '}') {
            ++m_pos;
            return object;
        }
        for (;;) {
            const JSON key = parse_next();
            if (m_stopped) return object;
            skip_white_space();
            // The key without a colon is dropped, but the members stored before it are returned.
            if (peek() != ':') {
                problem() << "Error: Object: Expected colon, found '" << peek() << "'\n";
                return object;
            }
            ++m_pos;
            skip_white_space();
            JSON value = parse_next();
            if (m_stopped) return object;
            // The assignment below replaces an earlier member of the same name, so the last of
            // several duplicates wins.
            bool ok = false;
            (*object.m_payload.object)[key.ToString(ok)] = std::move(value);
            skip_white_space();
            const char c = peek();
            if (c == ',') {
                ++m_pos;
                continue;
            }
            if (c == '}') {
                ++m_pos;
                return object;
            }
            problem() << "ERROR: Object: Expected comma, found '" << c << "'\n";
            return object;
        }
    }

    JSON parse_bool() {
        JSON value;
        // compare() clamps the length at the end of the text, so a cut-off "tr" is merely unequal.
        // Only these letters are checked; whatever follows is left to the caller. On a mismatch
        // the value stays Null and the offset does not move.
        if (m_text.compare(m_pos, 4, "true") == 0) {
            value.SetType(JSON::Class::Boolean);
            value.m_payload.boolean = true;
            m_pos += 4;
        } else if (m_text.compare(m_pos, 5, "false") == 0) {
            value.SetType(JSON::Class::Boolean);
            m_pos += 5;
        } else {
            problem() << "ERROR: Bool: Expected 'true' or 'false', found '" << m_text.substr(m_pos, 5)
                      << "'\n";
        }
        return value;
    }

    // Gives Null either way; a mismatch shows only in the problem count and in the offset, which
    // then stays put.
    JSON parse_null() {
        if (m_text.compare(m_pos, 4, "null") == 0) {
            m_pos += 4;
        } else {
            problem() << "ERROR: Null: Expected 'null', found '" << m_text.substr(m_pos, 4) << "'\n";
        }
        return {};
    }

    // Collects the characters first and converts them at the end. For "-12.5e2," the mantissa is
    // "-12.5", the exponent "2" and the scale 100, giving the Floating value -1250.
    JSON parse_number() {
        std::string mantissa;
        bool has_point = false;
        for (char c = peek(); (c >= '0' && c <= '9') || c == '-' || c == '.'; c = peek()) {
            has_point |= c == '.';
            mantissa += c;
            ++m_pos;
        }
        char end = peek();
        ++m_pos;
        std::string exponent;
        if (end == 'e' || end == 'E') {
            if (peek() == '-' || peek() == '+') exponent += m_text[m_pos++];
            while (peek() >= '0' && peek() <= '9') exponent += m_text[m_pos++];
            end = peek();
            ++m_pos;
            if (exponent.empty() || exponent == "-" || exponent == "+" || !ends_number(end)) {
                problem() << "ERROR: Number: Expected a number for exponent, found '" << end << "'\n";
                return {};
            }
        } else if (!ends_number(end)) {
            // The unexpected character has been stepped over already, so the container can go on:
            // "[12x]" gives one Null element and one problem.
            problem() << "ERROR: Number: unexpected character '" << end << "'\n";
            return {};
        }
        // Gives back the character that ended the number, because the enclosing container needs to
        // see its ',' or closing bracket.
        --m_pos;

        JSON value;
        const double scale =
            exponent.empty() ? 1.0 : std::pow(10.0, static_cast<double>(std::stol(exponent)));
        if (has_point) {
            value.SetType(JSON::Class::Floating);
            value.m_payload.floating = std::stod(mantissa) * scale;
        } else if (!exponent.empty()) {
            // An exponent makes the result Floating even when it is whole: "3e2" is 300.0, for
            // which ToInt() returns 0.
            value.SetType(JSON::Class::Floating);
            value.m_payload.floating = static_cast<double>(std::stoll(mantissa, nullptr, 10)) * scale;
        } else {
            // Converted straight to a 64-bit integer, so large values don't lose digits by passing
            // through a double.
            value.SetType(JSON::Class::Integral);
            value.m_payload.integral = std::stoll(mantissa, nullptr, 10);
        }
        return value;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
    int m_depth = 0;
    int m_problems = 0;
    bool m_stopped = false;  // nesting limit hit: every open container ends with what it holds
};

JSON JSON::Load(const std::string& text) {
    int problems = 0;
    return Load(text, problems);
}

JSON JSON::Load(const std::string& text, int& problems) {
    std::size_t end = 0;
    return Load(text, problems, end);
}

JSON JSON::Load(const std::string& text, int& problems, std::size_t& end) {
    parser p(text);
    JSON value = p.parse_next();
    problems = p.problems();
    // A number at the very end of the text leaves the position one past it: after "42" it is 3,
    // limited here to 2.
    end = std::min(p.position(), text.size());
    return value;
}

}  // namespace kwel::core::json
