// Strict JSON reading: the nesting guard in front of Boost's recursive parser and whole-text conversions.
#include "qel/common/strict_json.h"

#include <boost/property_tree/json_parser.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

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
}  // namespace

bool parse(const std::string& text, ptree& tree, std::string& reason) {
    // The parser recurses once per level: refuse deep nesting before it can exhaust the stack.
    if (nesting_depth(text) > k_max_nesting) {
        reason = fmt::format("JSON nests deeper than {} levels", k_max_nesting);
        return false;
    }
    try {
        std::istringstream stream(text);
        boost::property_tree::read_json(stream, tree);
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
