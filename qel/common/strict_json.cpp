// Strict JSON reading: Boost's JSON grammar with a builder that keeps only what a reader asks for, the
// nesting guard in front of the recursive parser, and whole-text conversions.
#include "qel/common/strict_json.h"

#include <boost/property_tree/json_parser/detail/read.hpp>

#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>

namespace qel::strict_json {

namespace {
constexpr int k_max_nesting = 32;  // preset layouts nest four deep

// The deepest nesting of objects and arrays, strings skipped.
int nesting_depth(const std::string& text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string_view number_text(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

// The events of Boost's JSON parser turned into a tree of the kept parts. Every value goes to a target:
// a node of the tree with the shape it is read with, or nowhere (dropped).
class shaped_builder {
public:
    using char_type = char;

    shaped_builder(const shape& kept, ptree& root) : m_root{&kept, &root} {}

    void on_null() { leaf_value("null"); }
    void on_boolean(bool b) { leaf_value(b ? "true" : "false"); }
    template <typename Range>
    void on_number(Range code_units) {
        leaf_value(std::string_view(code_units.begin(), code_units.size()));
    }

    void on_begin_string() {
        if (!m_stack.empty() && m_stack.back().key_next) {
            m_in_key = true;
            m_key.clear();
            return;
        }
        m_string = next_target().node;
        if (m_string) m_string->data().clear();
    }
    template <typename Range>
    void on_code_units(Range code_units) {
        if (std::string* out = string_out()) out->append(code_units.begin(), code_units.end());
    }
    void on_code_unit(char c) {
        if (std::string* out = string_out()) *out += c;
    }
    void on_end_string() {
        if (m_in_key) {
            m_in_key = false;
            m_stack.back().key_next = false;
            return;
        }
        m_string = nullptr;
        value_done();
    }

    void on_begin_array() { begin_container(false); }
    void on_end_array() { end_container(); }
    void on_begin_object() { begin_container(true); }
    void on_end_object() { end_container(); }

private:
    struct target {
        const shape* kept = nullptr;  // nullptr: the value is dropped
        ptree* node = nullptr;
    };
    struct container {
        target t;
        bool object = false;
        bool key_next = false;         // an object expects a member name next
        std::optional<ptree> element;  // a list's element being read
    };

    static bool is_list(const shape& s) { return static_cast<bool>(s.each); }

    // Where the value that starts now goes.
    target next_target() {
        if (m_stack.empty()) return std::exchange(m_root, target{});
        container& c = m_stack.back();
        if (!c.t.kept) return {};
        if (is_list(*c.t.kept)) {
            c.element->clear();
            return c.t.kept->element ? target{c.t.kept->element, &*c.element} : target{};
        }
        if (!c.object) return {};
        for (const auto& [name, member] : c.t.kept->members) {
            if (name != m_key) continue;
            if (c.t.node->find(m_key) != c.t.node->not_found()) return {};  // only the first is kept
            c.t.node->push_back({m_key, ptree()});
            return {member, &c.t.node->back().second};
        }
        return {};
    }

    void leaf_value(std::string_view text) {
        if (ptree* node = next_target().node) node->data().assign(text);
        value_done();
    }

    // A finished value: the next member name is due, or a list's element is complete.
    void value_done() {
        if (m_stack.empty()) return;
        container& c = m_stack.back();
        if (c.object) c.key_next = true;
        if (c.t.kept && is_list(*c.t.kept)) {
            c.t.kept->each(*c.element);
            c.element->clear();
        }
    }

    void begin_container(bool object) {
        target t = next_target();
        // A leaf holds no container: its contents are dropped and it reads as the empty text.
        if (t.kept && t.kept->members.empty() && !is_list(*t.kept)) t = {};
        m_stack.push_back({t, object, object, {}});
        if (t.kept && is_list(*t.kept)) m_stack.back().element.emplace();
    }
    void end_container() {
        m_stack.pop_back();
        value_done();
    }

    std::string* string_out() {
        if (!m_in_key) return m_string ? &m_string->data() : nullptr;
        return m_stack.back().t.kept ? &m_key : nullptr;  // names inside dropped values are not needed
    }

    target m_root;
    std::deque<container> m_stack;  // elements stay in place while others are pushed
    std::string m_key;
    bool m_in_key = false;
    ptree* m_string = nullptr;  // the node a string value is read into
};

}  // namespace

bool parse(const std::string& text, const shape& kept, ptree& tree, std::string& reason) {
    // The parser recurses once per level: refuse deep nesting before it can exhaust the stack.
    if (nesting_depth(text) > k_max_nesting) {
        reason = fmt::format("JSON nests deeper than {} levels", k_max_nesting);
        return false;
    }
    // Boost's own JSON parser, the one read_json runs, with the builder above in place of the whole tree.
    namespace jp = boost::property_tree::json_parser::detail;
    try {
        ptree result;
        shaped_builder builder(kept, result);
        jp::utf8_utf8_encoding encoding;
        jp::parser<shaped_builder, jp::utf8_utf8_encoding, const char*, const char*> parser(builder,
                                                                                            encoding);
        parser.set_input("", jp::make_minirange(text.data(), text.data() + text.size()));
        parser.parse_value();
        parser.finish();
        tree.swap(result);
        return true;
    } catch (const boost::property_tree::ptree_error& e) {
        reason = e.what();
        return false;
    }
}

bool parse_value(std::string_view text, float& out) {
    text = number_text(text);
    // Read as a double, so that values beyond float's range give infinities instead of errors.
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size()) return false;
    if (ec == std::errc::result_out_of_range)
        value = HUGE_VAL;
    else if (ec != std::errc())
        return false;
    const double limit = std::numeric_limits<float>::max();
    out = std::fabs(value) > limit ? (value < 0 ? -HUGE_VALF : HUGE_VALF) : static_cast<float>(value);
    return true;
}

bool parse_value(std::string_view text, int& out) {
    text = number_text(text);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

bool parse_value(std::string_view text, bool& out) {
    text = trim(text);
    if (text == "true" || text == "1")
        out = true;
    else if (text == "false" || text == "0")
        out = false;
    else
        return false;
    return true;
}

bool is_list(const ptree& node) {
    return !node.empty() || trim(node.data()).empty();
}

const char* kind_name(float) {
    return "a number";
}
const char* kind_name(int) {
    return "an integer";
}
const char* kind_name(bool) {
    return "a boolean";
}

bool reader::fail(const std::string& reason) {
    if (error.empty()) error = m_context.empty() ? reason : m_context + ": " + reason;
    return false;
}

}  // namespace qel::strict_json
