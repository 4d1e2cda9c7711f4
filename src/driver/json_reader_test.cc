/*
 * Table-driven checks of the JSON reader at two levels. text_position, format_double and
 * JsonReader::number are called directly, while syntax errors, skipping and nesting go through
 * parse_config, so those cases also cover how the config reader drives JsonReader and renders its
 * errors. parse_message turns either outcome of parse_config into one string, which lets a table
 * compare wording, line and column in a single step. The cases share no state: each parse starts
 * from its own text.
 */
#include "driver/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "driver/config.h"

namespace shotglaze {
namespace {

TEST(TextPositionTest, ColumnCountsUpToAndIncludingTheStoppingByte) {
  struct Case {
    std::string_view text;
    size_t end;
    TextPosition expected;
  } cases[] = {
      {"", 0, {1, 0}},
      {"abc", 0, {1, 0}},
      {"abc", 1, {1, 1}},
      {"abc", 3, {1, 3}},
      {"ab\ncd", 3, {2, 0}},  // stopped at the line feed itself
      {"ab\ncd", 4, {2, 1}},
      {"a\n\n\nb", 5, {4, 1}},
      {"a\r\nb", 2, {1, 2}},  // a carriage return belongs to its line
      {"a\rb", 3, {1, 3}},
      {"ab", 7, {1, 2}},  // clamped to the text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_position(c.text, c.end), c.expected)
        << "text \"" << c.text << "\" end " << c.end;
  }
}

// The table pins both switches of layout: 1e15 is still written out in digits and 1e16 is not,
// 0.00001 is positional and 0.000001 is not. 9007199254740993 is 2^53 + 1, which no double holds;
// the literal itself rounds to the even neighbour ending in 992, so that is what must be printed.
TEST(FormatDoubleTest, ShortestDigitsLaidOutWithAPointOrAnExponent) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {255.0, "255.0"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {1234.5678, "1234.5678"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.000123, "0.000123"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {18446744073709551615.0, "1.8446744073709552e19"},
      {1e300, "1e300"},
      {-1e300, "-1e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  // Comparing text rather than values is what tells "-0.0" from "0.0", since the two doubles
  // compare equal.
  for (const Case& c : cases) EXPECT_EQ(format_double(c.value), c.expected) << c.expected;
}

// The message parse_config gives for `text`.
std::string parse_message(std::string_view text) {
  // Success becomes the fixed word "loaded", so a text that should fail but parses shows up as an
  // ordinary string mismatch, and a test that expects success can compare against the same word.
  Result<Config> r = parse_config(text);
  if (r) return "loaded";
  return render_one_line(r.error());
}

// Syntax errors, mostly inside an unknown member "x" (skipped) or inside the
// records, each with the position the reader stopped at.
TEST(JsonReaderTest, SyntaxErrorsAndWhereTheyPoint) {
  // Columns depend on whether the offending byte was consumed or only looked at. In {"x": [1 2]}
  // the array is open at column 7 and the '2' at column 10 is peeked, so the error points one past
  // the last consumed byte. At the end of the text there is nothing to peek, so the column is that
  // of the last byte. The surrogate cases use the screenshot member because a string under an
  // unknown name is skipped without checking its pairs.
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      // The end of the text, in each kind of place.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"x\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"x\": [1", "EOF while parsing a list at line 1 column 8"},
      {"{\"x\": {\"a\": 1", "EOF while parsing an object at line 1 column 13"},
      {"{\"x\": \"abc", "EOF while parsing a string at line 1 column 10"},
      {"{\"x\": \"ab\\", "EOF while parsing a string at line 1 column 10"},
      {"{\"x\": \"\\u00", "EOF while parsing a string at line 1 column 11"},
      {"{\"x\": ", "EOF while parsing a value at line 1 column 6"},
      {"{\"x\": tru", "EOF while parsing a value at line 1 column 9"},
      {"{\"x\": -", "EOF while parsing a value at line 1 column 7"},
      {"{\"x\": 2.", "EOF while parsing a value at line 1 column 8"},
      {"{\"x\": 12e", "EOF while parsing a value at line 1 column 9"},
      {"{\"x\": 12e+", "EOF while parsing a value at line 1 column 10"},
      {"{\"x\": 1,", "EOF while parsing a value at line 1 column 8"},
      {"{\"x\": [1,", "EOF while parsing a value at line 1 column 9"},
      {"{\"x\": {\"a\": 1,", "EOF while parsing a value at line 1 column 14"},
      {"[[false,", "EOF while parsing a value at line 1 column 8"},
      // Separators, at the byte looked at.
      {"{\"x\" 1}", "expected `:` at line 1 column 6"},
      {"{\"x\": [1 2]}", "expected `,` or `]` at line 1 column 10"},
      {"{\"x\": 1 \"y\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"{\"x\": {\"a\": 1 \"b\": 2}}", "expected `,` or `}` at line 1 column 15"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"x\": 1, 2}", "key must be a string at line 1 column 10"},
      {"{\"x\": {\"a\": 1, 2}}", "key must be a string at line 1 column 16"},
      {"{\"x\": 1,}", "trailing comma at line 1 column 9"},
      {"{\"x\": [1,]}", "trailing comma at line 1 column 10"},
      {"{\"x\": {\"a\": 1,}}", "trailing comma at line 1 column 15"},
      {"[[false,]]", "trailing comma at line 1 column 9"},
      {"{\"x\": @}", "expected value at line 1 column 7"},
      {"{\"x\": [,]}", "expected value at line 1 column 8"},
      {"{\"x\": 'a'}", "expected value at line 1 column 7"},
      {"{\"x\": +1}", "expected value at line 1 column 7"},
      // Inside literals, numbers and strings, at the consumed byte.
      {"{\"x\": tru}", "expected ident at line 1 column 10"},
      {"{\"x\": nul1}", "expected ident at line 1 column 10"},
      {"{\"x\": 01}", "invalid number at line 1 column 8"},
      {"{\"x\": -}", "invalid number at line 1 column 8"},
      {"{\"x\": -a}", "invalid number at line 1 column 8"},
      {"{\"x\": 2.}", "invalid number at line 1 column 9"},
      {"{\"x\": 12e}", "invalid number at line 1 column 10"},
      {"{\"x\": .5}", "expected value at line 1 column 7"},
      {"{\"x\": \"\\q\"}", "invalid escape at line 1 column 9"},
      {"{\"x\": \"\\u00g0\"}", "invalid escape at line 1 column 12"},
      {"{\"x\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"x\": \"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[[false, 1e400]]", "number out of range at line 1 column 14"},
      {"[[false, -1.5e309]]", "number out of range at line 1 column 17"},
      // Surrogate escapes in strings that are read (not skipped).
      {"{\"screenshot\": \"\\uDC00\"}",
       "lone leading surrogate in hex escape at line 1 column 22"},
      {"{\"screenshot\": \"\\uD800x\"}", "unexpected end of hex escape at line 1 column 23"},
      {"{\"screenshot\": \"\\uD800\\n\"}", "unexpected end of hex escape at line 1 column 24"},
      {"{\"screenshot\": \"\\uD800\\u0041\"}",
       "lone leading surrogate in hex escape at line 1 column 28"},
      {"{\"screenshot\": \"\\uD800", "EOF while parsing a string at line 1 column 22"},
      {"{\"\\uDC00\": 1}", "lone leading surrogate in hex escape at line 1 column 8"},
      // Lines: only a line feed ends one.
      {"{\r\n\"x\": @}", "expected value at line 2 column 6"},
      {"{\r\"x\": @}", "expected value at line 1 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.text), c.expected) << c.text;
}

// from_chars reports underflow and overflow alike; which one it was decides
// between a zero of the number's sign and "number out of range", whatever
// digits stand before and after the point.
TEST(JsonReaderTest, NumbersBelowTheDoubleRangeReadAsZeroesOfTheirSign) {
  // The exponent alone does not settle the outcome: 0.001e312 is 1e309 and overflows despite its
  // leading zero, 18.0e307 is 1.8e308 and just passes the largest double, and 99999.9e-325 is
  // 9.99999e-321, which still fits as a subnormal.
  struct Case {
    std::string_view text;
    std::optional<double> value;  // nullopt: out of range
  } cases[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1.5e-400", 0.0},
      {"-1.5e-400", -0.0},
      {"123.456e-789", 0.0},
      {"-123.456e-789", -0.0},
      {"0.00012e-330", 0.0},
      {"99999.9e-325", 9.99999e-321},  // subnormal, not out of range
      {"1.5e308", 1.5e308},
      {"18.0e307", std::nullopt},
      {"1.5e309", std::nullopt},
      {"-123.456e789", std::nullopt},
      {"0.001e312", std::nullopt},
  };
  for (const Case& c : cases) {
    // number() expects the reader to stand before a '-' or a digit, which a fresh reader does for
    // these texts.
    JsonReader reader(c.text);
    // Conversion has to be requested; with false only the grammar would be checked, and neither
    // the range error nor the value could be tested.
    JsonResult<JsonNumber> n = reader.number(true);
    if (!c.value) {
      // ASSERT leaves the test at once on failure, so error() below is read only when there is an
      // error. The ASSERT_TRUE further down guards the value in the same way.
      ASSERT_FALSE(n) << c.text;
      EXPECT_EQ(n.error().message, "number out of range") << c.text;
      continue;
    }
    ASSERT_TRUE(n) << c.text << ": " << n.error().message;
    EXPECT_EQ(n->value, *c.value) << c.text;
    // Zero and minus zero compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(n->value), std::signbit(*c.value)) << c.text;
  }
  // Two underflowing numbers, one of each sign, inside a real record must not stop the config from
  // loading.
  EXPECT_EQ(parse_message("[[false, 1.5e-400, true, -123.456e-789, 1, 1, [0, 0, 0, 0]]]"), "loaded");
}

TEST(JsonReaderTest, SkippedValuesAreCheckedForFormOnly) {
  // Not converted, not checked for surrogates, but walked to the end: each
  // text reaches the end of the top-level object and reports the missing member.
  struct Case {
    std::string_view text;
    // The column is that of the outer closing brace, which proves the skipped value was passed in
    // full: 1e400 takes columns 7 to 11 and the brace is at 12.
    std::string_view expected;
  } cases[] = {
      {"{\"x\": 1e400}", "missing field `screenshot` at line 1 column 12"},
      {"{\"x\": \"\\uDC00\"}", "missing field `screenshot` at line 1 column 15"},
      {"{\"x\": \"\\uD800\\n\"}", "missing field `screenshot` at line 1 column 17"},
      {"{\"x\": [1, {\"a\": [true, null, \"s\\\"\", -0.5e-3, {}, []]}], \"y\": false}",
       "missing field `screenshot` at line 1 column 67"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.text), c.expected) << c.text;
}

// Builds `depth` containers around a 0, arrays at even levels and objects at odd ones, starting
// with an array. With `closed` false the closing brackets are left off.
std::string nested(size_t depth, bool closed) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"k\":";
    close += i % 2 == 0 ? ']' : '}';
  }
  // Closers were collected from the outermost level inwards but must appear innermost first. For
  // depth 2 they are gathered as "]}" and turned into "}]", giving [{"k":0}].
  std::reverse(close.begin(), close.end());
  return open + "0" + (closed ? close : "");
}

TEST(JsonReaderTest, DeepNestingInsideAnUnknownMemberIsSkippedWithoutRecursion) {
  const std::string valid_effects = "[true, 1, true, 1, 1, 1, [0, 0, 0, 0]]";
  // At this depth a reader that called itself for each level would risk running out of stack.
  const std::string deep = nested(100'000, true);
  // The valid record comes after the deep member, so loading it also requires the skip to end
  // exactly at the deep value's last bracket.
  Result<Config> loaded =
      parse_config("{\"deep\": " + deep + ", \"screenshot\": " + valid_effects + "}");
  ASSERT_TRUE(loaded) << render_one_line(loaded.error());
  EXPECT_TRUE(loaded->screenshot.rounded_corners);

  // Unclosed, the end of the text is reported from the innermost container.
  const std::string open_text = "{\"deep\": " + nested(100'000, false);
  // Depth 100,000 makes the innermost level index 99,999, which is odd and therefore an object,
  // hence the wording. The text has no line feed, so the column equals its size.
  EXPECT_EQ(parse_message(open_text),
            "EOF while parsing an object at line 1 column " + std::to_string(open_text.size()));
  // A fault deep inside is still found.
  EXPECT_EQ(parse_message("{\"deep\": [[[[[[1,]]]]]]}"), "trailing comma at line 1 column 18");
}

}  // namespace
}  // namespace shotglaze
