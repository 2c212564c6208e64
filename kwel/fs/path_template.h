// Relative paths from user naming templates, safe to create below a chosen folder: never absolute, never
// empty, no "." or ".." segments, no reserved device names or forbidden punctuation.
#pragma once

#include <string>
#include <vector>

namespace kwel::fs {

struct path_template_replacement {
    std::string key;    // placeholder name without delimiters: "%key%" and "{key}" are replaced
    std::string value;  // text put in its place
};

// The segment made safe: control bytes and "\"/:<>?\\|*" become '_', trailing dots and blanks go, and a
// reserved device name (con, prn, aux, nul, com1-9, lpt1-9, any case) gets "_" appended. Empty: drop it.
std::string sanitize_path_segment(const std::string& segment);

// Fills the placeholders (in vector order), splits at '/' and '\\', sanitises every segment and joins
// them with '/'. An absolute template ('/', '\\', '~' or a drive letter first) is replaced by the fallback
// ("output" when empty); a template that leaves no segment falls back to the fallback, then "output".
std::string resolve_relative_path_template(const std::string& path_template, const std::string& fallback,
                                           const std::vector<path_template_replacement>& replacements);

}  // namespace kwel::fs
