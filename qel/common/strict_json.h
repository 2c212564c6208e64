// Strict reading of JSON text from outside the process: bounded nesting, leaf values converted whole.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace qel::strict_json {

using boost::property_tree::ptree;

// The parts of a JSON document a reader keeps; the rest is checked as JSON and dropped, so that memory
// follows what is read rather than the size of the text. A shape with neither members nor `each` keeps a
// leaf: the text of a string, number, true, false or null (an object or array there reads as the empty
// text, which converts to nothing, as the whole container would).
struct shape {
    // An object's members kept, by name; of members with the same name only the first is kept.
    std::vector<std::pair<std::string, const shape*>> members{};
    // A list: the elements of an array, or the members of an object in order (names ignored). Each one is
    // read with `element` (nullptr: dropped), handed to `each` and dropped; the list's node stays empty.
    const shape* element = nullptr;
    std::function<void(const ptree&)> each{};
};
inline const shape leaf;

// Parses JSON text, keeping what the shape asks for; false with the reason when it is not JSON or nests
// too deeply for the parser.
bool parse(const std::string& text, const shape& kept, ptree& tree, std::string& reason);

// Whole-text conversions of a leaf value (blanks around it allowed). Floats beyond float's range read
// as infinities; booleans are "true", "false", "1" or "0".
bool parse_value(std::string_view text, float& out);
bool parse_value(std::string_view text, int& out);
bool parse_value(std::string_view text, bool& out);

// A node read as a list: one kept by a list shape (an array, or an object read member by member) or the
// empty text, which is how an empty array is written.
bool is_list(const ptree& node);

const char* kind_name(float);
const char* kind_name(int);
const char* kind_name(bool);

// Reads the keys of one object. The first failure is kept in `error`, prefixed with the context.
class reader {
public:
    explicit reader(std::string context = {}) : m_context(std::move(context)) {}

    // A missing key keeps `out`; a present value must be a leaf that converts.
    template <typename T>
    bool read(const ptree& object, const char* key, T& out) {
        const auto it = object.find(key);
        return it == object.not_found() || read_leaf(it->second, key, out);
    }
    // As read, but a missing key fails.
    template <typename T>
    bool require(const ptree& object, const char* key, T& out) {
        const auto it = object.find(key);
        if (it == object.not_found()) return fail(fmt::format("\"{}\" is missing", key));
        return read_leaf(it->second, key, out);
    }
    // A float must also be finite.
    template <typename T>
    bool read_leaf(const ptree& node, const std::string& name, T& out) {
        if (!node.empty() || !parse_value(node.data(), out))
            return fail(fmt::format("\"{}\" is not {}", name, kind_name(out)));
        if constexpr (std::is_same_v<T, float>)
            if (!std::isfinite(out)) return fail(fmt::format("\"{}\" is not a finite number", name));
        return true;
    }

    bool fail(const std::string& reason);

    std::string error;

private:
    std::string m_context;
};

}  // namespace qel::strict_json
