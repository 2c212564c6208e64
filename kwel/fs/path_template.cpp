// Path templates and safe segments.
#include "kwel/fs/path_template.h"

#include <algorithm>
#include <cctype>
#include <locale>
#include <string_view>
#include <unordered_set>

#include "kwel/core/string_utils.h"
#include "kwel/fs/fs.h"

namespace kwel::fs {
namespace {

// Kept in lower case because sanitize_path_segment lowers its text before the lookup.
const std::unordered_set<std::string>& reserved_names() {
    static const std::unordered_set<std::string> names = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    return names;
}

// Taking the byte as unsigned keeps UTF-8 bytes from 0x80 up from looking negative and so falling
// below 0x20.
bool is_forbidden(unsigned char byte) {
    static constexpr std::string_view forbidden = "\"/:<>?\\|*";
    return byte < 0x20 || forbidden.find(static_cast<char>(byte)) != std::string_view::npos;
}

bool starts_absolute(const std::string& text) {
    if (text.empty()) return false;
    if (text[0] == '/' || text[0] == '\\' || text[0] == '~') return true;
    // A drive prefix counts even without a slash after it, as in "C:shots".
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

std::string resolve(const std::string& path_template, const std::string& fallback,
                    const std::vector<path_template_replacement>& replacements, bool retry) {
    const std::string effective_fallback = fallback.empty() ? "output" : fallback;
    std::string text = path_template.empty() ? effective_fallback : path_template;
    // Tested before the replacements; a value that brings in a leading slash loses it below, where
    // empty segments are skipped.
    if (starts_absolute(text)) text = effective_fallback;
    // Replacements run in list order on the growing text, so a later key is also replaced inside
    // an earlier value.
    for (const auto& r : replacements) {
        core::string_utils::replace_all(text, "%" + r.key + "%", r.value);
        core::string_utils::replace_all(text, "{" + r.key + "}", r.value);
    }
    std::replace(text.begin(), text.end(), '\\', '/');

    std::string result;
    std::size_t start = 0;
    // Rebuilds the path from cleaned segments. With game = "x", "%game%/../shot?." becomes
    // "x/../shot?."; ".." is cleaned to nothing and dropped, which leaves "x/shot_".
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            const std::string segment = sanitize_path_segment(text.substr(start, end - start));
            if (!segment.empty()) result = result.empty() ? segment : combine(result, segment);
        }
        start = end + 1;
    }
    if (!result.empty()) return result;
    // Nothing usable was left, so the fallback gets one pass of its own; retry = false ends the
    // recursion there.
    if (retry && text != effective_fallback)
        return resolve(effective_fallback, effective_fallback, replacements, false);
    return "output";
}

}  // namespace

std::string sanitize_path_segment(const std::string& segment) {
    std::string out;
    out.reserve(segment.size());
    // Forbidden bytes are replaced first, then trailing dots and spaces are cut, so "." and ".."
    // come out empty and the caller must handle an empty result.
    for (const char ch : segment) out += is_forbidden(static_cast<unsigned char>(ch)) ? '_' : ch;
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return out;
    std::string lower = out;
    const std::locale locale;
    for (char& ch : lower) ch = std::tolower(ch, locale);
    // Only the lowered copy is compared, so the original case survives: "CON" becomes "CON_".
    if (reserved_names().count(lower)) out += '_';
    return out;
}

std::string resolve_relative_path_template(const std::string& path_template, const std::string& fallback,
                                           const std::vector<path_template_replacement>& replacements) {
    return resolve(path_template, fallback, replacements, true);
}

}  // namespace kwel::fs
