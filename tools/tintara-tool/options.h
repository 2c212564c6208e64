// Declarative option parsing for tintara-tool subcommands: flags, bounded integers and texts.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "command.h"
#include "kwel/network/header_types.h"

namespace tool {

struct option {
    enum class kind { flag, integer, text };
    const char* name;  // e.g. "--port"
    kind type;
    void* target;  // bool*, long long* or std::string*
    long long min = 0;
    long long max = 0;
    bool required = false;
};

inline option flag_option(const char* name, bool& target) {
    return {name, option::kind::flag, &target};
}
inline option integer_option(const char* name, long long& target, long long min, long long max,
                             bool required = false) {
    return {name, option::kind::integer, &target, min, max, required};
}
inline option text_option(const char* name, std::string& target, bool required = false) {
    return {name, option::kind::text, &target, 0, 0, required};
}

// A pixel format by name ("RGB8U") or number.
std::optional<kwel::network::pixel_format> parse_pixel_format(const std::string& text);

// The pixel format names the option values take, for help texts: "RGB8U (1), BGR8U (2), ...".
std::string pixel_format_list();
// The frame rate names, for help texts.
std::string fps_list();

// Fills the targets from `args`. Answers 2 after naming a bad option or value; empty when the command goes
// on.
std::optional<int> parse_options(const arguments& args, std::initializer_list<option> options);

}  // namespace tool
