// Tests of the JSON value and its lenient reader: the case table with the exact error lines on standard
// error and their count, the end of the text inside every construct, the nesting limit, and value semantics.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kwel/core/json.h"

using kwel::core::json::JSON;
using Class = JSON::Class;

namespace {

struct loaded {
    JSON value;
    std::string err;
};

// Loads text and checks that the problems the reader counts are the error lines it wrote.
loaded load(const std::string& text) {
    // Capturing has to start before Load, since the reader writes its error lines while it parses.
    testing::internal::CaptureStderr();
    // No line count can equal -1, so a Load that never set the counter would fail the comparison
    // below.
    int problems = -1;
    JSON value = JSON::Load(text, problems);
    std::string err = testing::internal::GetCapturedStderr();
    int lines = 0;
    // A line counts only when its prefix stands at the start of the text or right after a newline.
    // Both spellings are needed: the missing-colon message begins with "Error: ", the others with
    // "ERROR: ". The scan goes by size because messages can contain a NUL character.
    for (std::size_t at = 0; at < err.size(); ++at)
        if ((at == 0 || err[at - 1] == '\n') &&
            (err.compare(at, 7, "ERROR: ") == 0 || err.compare(at, 7, "Error: ") == 0))
            ++lines;
    EXPECT_EQ(problems, lines) << text << " gave " << err;
    return {std::move(value), std::move(err)};
}

// ToString reports through its flag whether the value is a string, so this helper also fails the
// test when it is given another kind.
std::string string_of(const JSON& value) {
    bool ok = false;
    const std::string text = value.ToString(ok);
    EXPECT_TRUE(ok);
    return text;
}

}  // namespace

TEST(JsonLoad, ScalarCases) {
    using namespace std::string_literals;
    // A number needs a character after it: "5" ends in an error and becomes Null, while "5 " is
    // read as Integral. The end of the text shows up in messages as a NUL character, so those
    // expected strings carry the s suffix; without it they would be cut off at the NUL.
    const struct {
        std::string text;
        Class kind;
        std::string err;
    } cases[] = {
        {"", Class::Null, "ERROR: Parse: Unknown starting character '\0'\n"s},
        {"5", Class::Null, "ERROR: Number: unexpected character '\0'\n"s},
        {"5 ", Class::Integral, ""},
        {"x", Class::Null, "ERROR: Parse: Unknown starting character 'x'\n"},
        {"tru", Class::Null, "ERROR: Bool: Expected 'true' or 'false', found 'tru'\n"},
        {"fals", Class::Null, "ERROR: Bool: Expected 'true' or 'false', found 'fals'\n"},
        {"nul", Class::Null, "ERROR: Null: Expected 'null', found 'nul'\n"},
        {"true", Class::Boolean, ""},
        {"false", Class::Boolean, ""},
        {"null", Class::Null, ""},
        {"  \t\n\v\f\r\"s\"", Class::String, ""},
        {"12x", Class::Null, "ERROR: Number: unexpected character 'x'\n"},
        {"1e", Class::Null, "ERROR: Number: Expected a number for exponent, found '\0'\n"s},
        {"1e2x", Class::Null, "ERROR: Number: Expected a number for exponent, found 'x'\n"},
        {"1ex ", Class::Null, "ERROR: Number: Expected a number for exponent, found 'x'\n"},
    };
    for (const auto& c : cases) {
        const auto r = load(c.text);
        EXPECT_EQ(r.value.JSONType(), c.kind) << "text \"" << c.text << "\"";
        EXPECT_EQ(r.err, c.err) << "text \"" << c.text << "\"";
    }
}

TEST(JsonLoad, Numbers) {
    // Every text has a character after the number, because a number at the very end is an error.
    // An exponent makes the value Floating even when it is whole, as in 2e3. In "1-2 " the
    // conversion stops at the second sign and gives 1, with no error line.
    const struct {
        std::string text;
        Class kind;
        double value;
    } cases[] = {
        {"1.5,", Class::Floating, 1.5},
        {"-0,", Class::Integral, 0},
        {"-.5,", Class::Floating, -0.5},
        {"42]", Class::Integral, 42},
        {"1-2 ", Class::Integral, 1},
        {"2e3 ", Class::Floating, 2000},
        {"2.5E-1}", Class::Floating, 0.25},
        {"3e+2 ", Class::Floating, 300},
        {"-9223372036854775808 ", Class::Integral, -9223372036854775807.0 - 1},
    };
    for (const auto& c : cases) {
        const auto r = load(c.text);
        // The kind must be right before the value is read, since it decides between ToInt and
        // ToFloat.
        ASSERT_EQ(r.value.JSONType(), c.kind) << c.text;
        EXPECT_EQ(c.kind == Class::Integral ? static_cast<double>(r.value.ToInt()) : r.value.ToFloat(),
                  c.value)
            << c.text;
        EXPECT_EQ(r.err, "") << c.text;
    }
}

TEST(JsonLoad, ConversionsThatCannotBeMadeRaise) {
    // These texts consist of characters a number may have, so the failure comes from the
    // conversion and leaves Load as an exception instead of an error line. "-. " has no digits,
    // and twenty nines exceed the 64-bit range.
    EXPECT_THROW(JSON::Load("-. "), std::invalid_argument);
    EXPECT_THROW(JSON::Load("-. "), std::invalid_argument);
    EXPECT_THROW(JSON::Load("99999999999999999999 "), std::out_of_range);
}

// The offset after the value: where a caller finds text the reader left unread.
TEST(JsonLoad, EndIsTheOffsetAfterTheValue) {
    // Leading blanks count towards the offset and trailing ones do not: "  [1, 2]  " gives 2 + 6 =
    // 8. Text that breaks off inside a value gives its full length, as "[[[" gives 3.
    const struct {
        std::string text;
        std::size_t end;
    } cases[] = {
        {"{\"a\": 1} }", 8}, {"  [1, 2]  ", 8}, {"\"one\" \"two\"", 5}, {"true1", 4},
        {"7 8", 1},          {"null", 4},       {"\"open", 5},          {"[[[", 3},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        int problems = 0;
        // The start value 99 is beyond the length of each text, so an end that was never set is
        // noticed.
        std::size_t end = 99;
        JSON::Load(c.text, problems, end);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(end, c.end) << c.text;
    }
}

TEST(JsonLoad, Arrays) {
    // After the comma the reader expects another value, finds ']' and stores the failed parse as a
    // Null element, hence length 2.
    auto r = load("[1,]");
    ASSERT_EQ(r.value.JSONType(), Class::Array);
    ASSERT_EQ(r.value.length(), 2u);
    EXPECT_EQ(r.value.at(0u)->ToInt(), 1);
    EXPECT_EQ(r.value.at(1u)->JSONType(), Class::Null);
    EXPECT_EQ(r.err, "ERROR: Parse: Unknown starting character ']'\n");

    // A missing comma empties the whole array, so the 1 already read is lost. An object in the
    // same situation keeps its earlier pairs.
    r = load("[1 2]");
    EXPECT_EQ(r.value.JSONType(), Class::Array);
    EXPECT_EQ(r.value.length(), 0u);
    EXPECT_EQ(r.err, "ERROR: Array: Expected ',' or ']', found '2'\n");

    r = load(" [ ] trailing text");
    EXPECT_EQ(r.value.JSONType(), Class::Array);
    EXPECT_EQ(r.value.length(), 0u);
    EXPECT_EQ(r.err, "");

    r = load("[true, [null, \"a\"], 3 ]");
    ASSERT_EQ(r.value.length(), 3u);
    EXPECT_TRUE(r.value.at(0u)->ToBool());
    EXPECT_EQ(r.value.at(1u)->length(), 2u);
    EXPECT_EQ(string_of(*r.value.at(1u)->at(1u)), "a");
    EXPECT_EQ(r.err, "");
}

TEST(JsonLoad, Objects) {
    // A repeated key overwrites the earlier value and does not add a second entry.
    auto r = load("{\"a\": 1, \"a\": 2}");
    ASSERT_EQ(r.value.JSONType(), Class::Object);
    ASSERT_EQ(r.value.length(), 1u);
    EXPECT_EQ(r.value.at("a")->ToInt(), 2);

    // A key that is not a string ends up under the empty key, in line with the empty text ToString
    // returns for a number.
    r = load("{5 : true}");
    ASSERT_EQ(r.value.length(), 1u);
    EXPECT_TRUE(r.value.at("")->ToBool());

    r = load("{\"k\\\"q\": 1}");  // an escaped quote in a key is stored escaped again
    EXPECT_NE(r.value.at("k\\\"q"), nullptr);

    r = load("{\"a\" 1}");
    EXPECT_EQ(r.value.length(), 0u);
    EXPECT_EQ(r.err, "Error: Object: Expected colon, found '1'\n");

    // Reading stops at the missing comma, but the pair stored before it stays.
    r = load("{\"a\": 1 \"b\": 2}");
    ASSERT_EQ(r.value.length(), 1u);
    EXPECT_EQ(r.value.at("a")->ToInt(), 1);
    EXPECT_EQ(r.err, "ERROR: Object: Expected comma, found '\"'\n");
}

TEST(JsonLoad, Strings) {
    using namespace std::string_literals;
    auto r = load(R"("\u00e9")");
    EXPECT_EQ(string_of(r.value), R"(\\u00e9)");  // kept as six characters, then escaped by ToString
    r = load(R"("a\xb")");
    EXPECT_EQ(string_of(r.value), R"(a\\b)");  // only the backslash of an unknown escape is kept
    // All eight short escapes are decoded on reading. ToString escapes them again except the
    // slash, so only "\/" comes back changed, as "/".
    r = load(R"("\"\\\/\b\f\n\r\t")");
    EXPECT_EQ(string_of(r.value), R"(\"\\/\b\f\n\r\t)");
    // A bad hex digit discards the string's content, not just the escape.
    r = load(R"("\u00g0")");
    EXPECT_EQ(string_of(r.value), "");
    EXPECT_EQ(r.err, "ERROR: String: Expected hex character in unicode escape, found 'g'\n");
    // Bytes above 0x7f and the control character 0x01 pass through in both directions unchanged.
    r = load("\"\xc3\xa9\x01\"");
    EXPECT_EQ(string_of(r.value), "\xc3\xa9\x01");
}

TEST(JsonLoad, EndOfTextInsideAStringStopsThere) {
    using namespace std::string_literals;
    // The texts end after a plain character, after a backslash, within the hex digits, and in
    // strings nested in an array and an object.
    for (const std::string text : {"\"abc", "\"abc\\", "\"\\u12", "[\"a", "{\"k\": \"v"}) {
        const auto r = load(text);  // must not read past the text (ASan checks the bounds)
        EXPECT_NE(r.err.find("ERROR: String: "), std::string::npos) << text;
    }
    const auto r = load("\"abc");
    EXPECT_EQ(r.value.JSONType(), Class::String);
    EXPECT_EQ(r.err, "ERROR: String: Expected '\"' before the end of the text, found '\0'\n"s);
}

TEST(JsonLoad, DeepNestingIsCutOffWithOneLine) {
    // One line is expected although 99,488 more brackets follow the allowed 512, so the reader
    // must give up at the limit and not report each level.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto r = load(deep);
    EXPECT_EQ(r.value.JSONType(), Class::Array);
    EXPECT_EQ(r.err, "ERROR: Parse: nesting deeper than 512 levels at '['\n");

    const std::string fine = std::string(512, '[') + std::string(512, ']');
    const auto ok = load(fine);
    EXPECT_EQ(ok.err, "");
    const JSON* inner = &ok.value;
    // The outermost array counts as level 1, and the walk ends at the innermost one, which is
    // empty. The pointer refers into ok, which must therefore outlive the loop.
    int depth = 1;
    while (inner->length() == 1) inner = inner->at(0u), ++depth;
    EXPECT_EQ(depth, 512);
}

TEST(JsonValue, IndexingSetTypeAndCopies) {
    JSON value = JSON::Load("\"text\"");
    // Indexing alone changes the value: the string becomes an array, its text is dropped, and the
    // array grows to index + 1 = 3 elements, all Null.
    value[2];
    ASSERT_EQ(value.JSONType(), Class::Array);
    EXPECT_EQ(value.length(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(value.at(i)->JSONType(), Class::Null);

    value[0] = JSON::Load("[1, {\"k\": \"v\"}]");
    JSON copy = value;
    // Changing the kind resets the content, so the 1 becomes false in the copy while the original
    // keeps it.
    copy[0][0].SetType(Class::Boolean);
    EXPECT_EQ(value.at(0u)->at(0u)->ToInt(), 1);  // deep copy
    EXPECT_FALSE(copy.at(0u)->at(0u)->ToBool());
    JSON& same = copy;
    // An assignment that released its own content before copying would lose the three elements
    // here.
    copy = same;  // self-assignment keeps the value
    EXPECT_EQ(copy.length(), 3u);

    JSON s;
    s.SetType(Class::String);
    bool ok = false;
    EXPECT_EQ(s.ToString(ok), "");
    EXPECT_TRUE(ok);
    JSON n = JSON::Load("7 ");
    // The empty text is the same as for the empty string above; only the flag tells a wrong kind
    // from an empty value.
    EXPECT_EQ(n.ToString(ok), "");
    EXPECT_FALSE(ok);
    n.SetType(Class::Integral);  // unchanged kind keeps the value
    EXPECT_EQ(n.ToInt(), 7);
}
