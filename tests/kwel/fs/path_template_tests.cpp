// Tests of the relative path templates and safe path segments: the tables of segments and templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwel/fs/path_template.h"

using kwel::fs::path_template_replacement;
using kwel::fs::resolve_relative_path_template;
using kwel::fs::sanitize_path_segment;

// Checks the cleaning of single path segments and the building of whole relative paths from
// templates. resolve_relative_path_template fills in the placeholders first and then cleans the
// segments, so a replacement value cannot bring in a root or a parent folder. If nothing usable is
// left it turns to the fallback, and after that to "output".
TEST(SanitizePathSegment, Table) {
    // Windows device names get an underscore in any letter case, but only as the whole segment:
    // "con.txt" stays. Trailing dots and spaces go first, so "con." becomes "con" and then "con_".
    // Each forbidden or control character turns into one underscore.
    const struct {
        std::string in, out;
    } cases[] = {
        {"CON", "CON_"},
        {"con.", "con_"},
        {"con.txt", "con.txt"},
        {"lpt9", "lpt9_"},
        {"com0", "com0"},
        {"Aux", "Aux_"},
        {"nul ", "nul_"},
        {"a:b*c", "a_b_c"},
        {"x\"<>?|\\/", "x_______"},
        {"name. . ", "name"},
        {"...", ""},
        {" . ", ""},
        {"", ""},
        {std::string("a\x01\x1f"
                     "b"),
         "a__b"},
        {"\x7f\xc3\xa9", "\x7f\xc3\xa9"},
        {"..", ""},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_path_segment(c.in), c.out) << "segment \"" << c.in << "\"";
}

TEST(ResolveRelativePathTemplate, Table) {
    const std::vector<path_template_replacement> none;
    const std::vector<path_template_replacement> name_x = {{"name", "x"}};
    const std::vector<path_template_replacement> name_up = {{"name", "../../etc"}};
    const std::vector<path_template_replacement> name_abs = {{"name", "/abs"}};
    // The value of the first entry contains the placeholder of the second, so "{a}" becomes "{b}"
    // and then "y".
    const std::vector<path_template_replacement> chained = {{"a", "{b}"}, {"b", "y"}};
    const struct {
        std::string tmpl, fallback;
        // Only a reference, so the lists above have to outlive the table.
        const std::vector<path_template_replacement>& replacements;
        std::string out;
    } cases[] = {
        {"/etc/x", "f", none, "f"},
        {"~/x", "f", none, "f"},
        {"C:/x", "f", none, "f"},
        {"C:", "f", none, "f"},
        {"\\\\server\\share", "f", none, "f"},
        {"a/../b", "f", none, "a/b"},
        {"a/./b", "f", none, "a/b"},
        {"a//b", "f", none, "a/b"},
        {"a\\b", "f", none, "a/b"},
        {"", "", none, "output"},
        {"", "f/g", none, "f/g"},
        {"./../..//", "f", none, "f"},
        {"./..", "..", none, "output"},
        {"{name}/%name%", "f", name_x, "x/x"},
        {"%name%", "f", name_up, "etc"},
        {"%name%", "f", name_abs, "abs"},
        {"a/CON/b.txt", "f", none, "a/CON_/b.txt"},
        {"{a}", "f", chained, "y"},
    };
    // A rooted, home or drive template is given up whole for the fallback, while inner ".."
    // segments are just left out: "a/../b" gives "a/b", not "b". The fallback is cleaned too, so
    // ".." as fallback ends in "output".
    for (const auto& c : cases)
        EXPECT_EQ(resolve_relative_path_template(c.tmpl, c.fallback, c.replacements), c.out)
            << "template \"" << c.tmpl << "\" fallback \"" << c.fallback << "\"";
}

TEST(ResolveRelativePathTemplate, ResultIsNeverAbsoluteNorEscapes) {
    const char* templates[] = {"/", "//x", "..", "../..", "a/../../..", "~", "\\..\\..", "%p%", "{p}/.."};
    // The value brings both a leading slash and parent steps into "%p%" and "{p}/..".
    const std::vector<path_template_replacement> replacements = {{"p", "/../.."}};
    for (const char* t : templates) {
        // With an empty fallback, templates that leave nothing must still give a usable path.
        const std::string out = resolve_relative_path_template(t, "", replacements);
        EXPECT_FALSE(out.empty());
        EXPECT_NE(out.front(), '/') << t;
        for (const std::string bad : {"../", "/..", "./"}) EXPECT_EQ(out.find(bad), std::string::npos) << t;
        // A bare ".." contains no slash, so the searches above would miss it.
        EXPECT_NE(out, "..");
    }
}
