/*
 * Holds the configuration loader to exact results: the settings loaded, the wording and position
 * of errors, and the paths built from HOME. JSON cases reach parse_config through two helpers, one
 * that turns the result into a message and one that expects success and hands back the settings.
 * File cases go through load_config_file on real paths in a temporary directory and compare the
 * whole message chain, so the context around an error is checked along with its cause. Path cases
 * take HOME and the configuration path as plain arguments. Because messages are compared
 * literally, rewording one or moving its reported column means changing the tables too.
 */
#include "driver/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/cli.h"

namespace shotglaze {
namespace {

using testing::ScopedTempDir;
using testing::write_file;

// Gives both outcomes as text, so that a table can expect a message and a row that loads by
// mistake shows up as "loaded" in the comparison. The check must come before error(), which is
// undefined on a result that holds a value.
std::string parse_message(std::string_view text) {
  Result<Config> r = parse_config(text);
  if (r) return "loaded";
  return render_one_line(r.error());
}

// The schema rules of the records and members that the shared examples leave
// out, each with its position.
TEST(ConfigSchemaTest, TypeValueLengthAndFieldErrors) {
  // Columns count from 1 and show where the parser had got to. In {"screenshot": {}} the inner
  // closing brace is column 17 and the outer one column 18, so a member missing from the inner
  // record is reported at 17, and a missing `screenshot` at 18.
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      // Records.
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {"\"a\"", "invalid type: string \"a\", expected struct Config at line 1 column 3"},
      {"null", "invalid type: null, expected struct Config at line 1 column 4"},
      {"{\"screenshot\": 1.5}",
       "invalid type: floating point `1.5`, expected struct EffectsConfig at line 1 column 18"},
      {"{\"screenshot\": {}}", "missing field `rounded_corners` at line 1 column 17"},
      {"[{}]", "missing field `rounded_corners` at line 1 column 3"},
      {"{\"Screenshot\": {}}", "missing field `screenshot` at line 1 column 18"},
      {"{\"screenshot\": [false, 1, true, 1, 1, 1]}",
       "invalid length 6, expected struct EffectsConfig with 7 elements at line 1 column 40"},
      {"{\"screenshot\": [true, 1, true, 1, 1, 1, [0, 0, 0, 0], 5]}",
       "trailing characters at line 1 column 55"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 0]], 5]", "trailing characters at line 1 column 42"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 0]],]", "trailing comma at line 1 column 41"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 0]]", "EOF while parsing a list at line 1 column 39"},
      // A full record array followed by a comma and the end of the text.
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 0],", "trailing characters at line 1 column 39"},
      // A repeated name fails as soon as it is read, past the blanks after it
      // (and past a closing brace right after it).
      {"{\"screenshot\": [true, 1, true, 1, 1, 1, [0, 0, 0, 0]], \"screenshot\"  : 1}",
       "duplicate field `screenshot` at line 1 column 69"},
      {"{\"screenshot\": [true, 1, true, 1, 1, 1, [0, 0, 0, 0]], \"screenshot\"",
       "duplicate field `screenshot` at line 1 column 67"},
      {"{\"screenshot\": {\"rounded_corners\": true, \"rounded_corners\"}",
       "duplicate field `rounded_corners` at line 1 column 59"},
      // Booleans and floats.
      {"[[\"a\\\"b\\\\c\\nd\\u0001\"",
       "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected a boolean at line 1 column 20"},
      {"[[123456789012345678901234567890]]",
       "invalid type: integer `123456789012345678901234567890`, expected a boolean at line 1 column 32"},
      {"[[-0]]", "invalid type: integer `0`, expected a boolean at line 1 column 4"},
      {"[[{}]]", "invalid type: map, expected a boolean at line 1 column 2"},
      {"[[true, \"1\"]]", "invalid type: string \"1\", expected f32 at line 1 column 11"},
      {"[[true, [1]]]", "invalid type: sequence, expected f32 at line 1 column 8"},
      {"[[true, false]]", "invalid type: boolean `false`, expected f32 at line 1 column 13"},
      // The colour.
      {"[[true, 1, true, 1, 1, 1, 5]]",
       "invalid type: integer `5`, expected an array of length 4 at line 1 column 27"},
      {"[[true, 1, true, 1, 1, 1, {\"r\": 0}]]",
       "invalid type: map, expected an array of length 4 at line 1 column 26"},
      {"[[true, 1, true, 1, 1, 1, []]]",
       "invalid length 0, expected an array of length 4 at line 1 column 28"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0]]]",
       "invalid length 3, expected an array of length 4 at line 1 column 35"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 0, 0]]]", "trailing characters at line 1 column 40"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 0,]]]", "trailing comma at line 1 column 39"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 0,", "trailing characters at line 1 column 38"},
      {"[[true, 1, true, 1, 1, 1, [0, 0,", "EOF while parsing a value at line 1 column 32"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, true]]]",
       "invalid type: boolean `true`, expected u8 at line 1 column 40"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, \"7\"]]]",
       "invalid type: string \"7\", expected u8 at line 1 column 39"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, null]]]",
       "invalid type: null, expected u8 at line 1 column 40"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, [1]]]]",
       "invalid type: sequence, expected u8 at line 1 column 36"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 1e2]]]",
       "invalid type: floating point `100.0`, expected u8 at line 1 column 39"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 1000]]]",
       "invalid value: integer `1000`, expected u8 at line 1 column 40"},
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, -99999999999999999999999]]]",
       "invalid value: integer `-99999999999999999999999`, expected u8 at line 1 column 60"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the input is
  // printed because the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.text), c.expected) << c.text;
}

// For texts that must load. A failure is recorded against the running test and the caller carries
// on with default settings, so its own comparison may then report a second failure with the same
// cause.
EffectsConfig loaded_effects(const std::string& text) {
  Result<Config> r = parse_config(text);
  // ASSERT_TRUE would not compile here: it leaves the function with a plain return, and this one
  // returns a value.
  EXPECT_TRUE(r) << text << ": " << (r ? "" : render_one_line(r.error()));
  return r ? r->screenshot : EffectsConfig{};
}

TEST(ConfigSchemaTest, ObjectAndArrayFormsMixedLoadTheSameSettings) {
  // The values stand in the order of the array form: rounded corners, radius, drop shadow, blur, x
  // offset, y offset, colour. The optional background colour is left at its default, since none of
  // the texts below gives one.
  const EffectsConfig expected{true, 12.5f, true, 4.0f, 3.0f, -2.0f, {10, 20, 30, 128}};
  const std::string object =
      R"({"rounded_corners": true, "corner_radius": 12.5, "drop_shadow": true,
          "shadow_blur_radius": 4, "shadow_offset_x": 3, "shadow_offset_y": -2,
          "shadow_color": [10, 20, 30, 128]})";
  // Without names, position alone decides which member a value sets, so reordering the members
  // would change what existing array files mean.
  const std::string array = "[true, 12.5, true, 4, 3, -2, [10, 20, 30, 128]]";
  // Members are matched by name, so the reversed order must not matter, and the unknown "note"
  // must be skipped together with its nested value. The numbers are spelt differently on purpose:
  // 3e0 is 3 and 125e-1 is 12.5.
  const std::string shuffled =
      R"({"shadow_color": [10, 20, 30, 128], "note": {"x": [1, 2]}, "shadow_offset_y": -2,
          "shadow_offset_x": 3e0, "shadow_blur_radius": 4.0, "drop_shadow": true,
          "corner_radius": 125e-1, "rounded_corners": true})";
  // The outer and inner records choose their form independently, so the first four texts cover the
  // four pairings. Unknown members around `screenshot` and blanks around the whole text are
  // ignored as well. Each entry has to be a std::string, because the list's type is deduced from
  // its elements.
  for (const std::string& text : {
           "{\"screenshot\": " + object + "}",
           "[" + array + "]",
           "{\"screenshot\": " + array + "}",
           "[" + object + "]",
           "{\"before\": null, \"screenshot\": " + shuffled + ", \"after\": []}",
           "{\"screensho\\u0074\": " + array + "}",  // names compare after unescaping
           " \r\n\t[" + array + "] \n",
       }) {
    EXPECT_EQ(loaded_effects(text), expected) << text;
  }
}

// The last rows tell one rounding from two. 1152921573326323713 is 2^60 + 2^36 + 1, and floats
// there are 2^37 apart, so it lies just above the halfway point and rounds up to 0x5d800001.
// Written with ".0" it becomes a double first; doubles there are 256 apart, so the final 1 is
// lost, the value is exactly halfway, and the tie goes to the even 0x5d800000.
TEST(ConfigSchemaTest, FloatMembersRoundToNearestFloat) {
  struct Case {
    const char* number;
    // The IEEE 754 single-precision pattern. For 12.5, which is 1.1001 in binary times 2^3, the
    // sign is 0, the exponent field is 127 + 3 = 130 and the fraction begins 1001, giving
    // 0x41480000.
    uint32_t bits;
  } cases[] = {
      {"12", 0x41400000},
      {"12.5", 0x41480000},
      {"-3", 0xc0400000},
      {"1e1", 0x41200000},
      {"-1e39", 0xff800000},  // beyond the float range: an infinity of that sign
      {"1e39", 0x7f800000},
      {"3.4028235677973362e38", 0x7f7fffff},
      {"3.4028235677973366e38", 0x7f800000},  // exactly halfway: rounds to infinity
      {"0.1", 0x3dcccccd},
      {"-0", 0x00000000},  // the integer 0
      {"-0.0", 0x80000000},
      {"1e-46", 0x00000000},
      {"-1e-400", 0x80000000},  // below the double range: a zero of that sign
      {"16777217", 0x4b800000},
      {"340282356779733661637539395458142568447", 0x7f7fffff},
      {"340282356779733661637539395458142568448", 0x7f800000},
      {"-340282356779733661637539395458142568448", 0xff800000},
      // An integer goes straight to the nearest float; with a fraction it is
      // a double first, and rounding twice lands elsewhere.
      {"1152921573326323713", 0x5d800001},
      {"1152921573326323713.0", 0x5d800000},
      {"1.0000000596046447753906250001", 0x3f800000},
  };
  for (const Case& c : cases) {
    // The number is spliced in as the second array element, which is corner_radius; the other
    // values merely complete the record.
    const EffectsConfig e = loaded_effects(std::string("[[true, ") + c.number +
                                           ", true, 1, 1, 1, [0, 0, 0, 0]]]");
    // Comparing bits keeps "-0" and "-0.0" apart; as floats, 0.0 and -0.0 compare equal and a lost
    // sign would pass.
    EXPECT_EQ(std::bit_cast<uint32_t>(e.corner_radius), c.bits) << c.number;
  }
  // Overflow is an error only beyond the double range. 1e39 still fits a double and becomes a
  // float infinity above, whereas 1e400 does not and is refused at its last digit, column 13.
  EXPECT_EQ(parse_message("[[true, 1e400]]"), "number out of range at line 1 column 13");
}

TEST(ConfigSchemaTest, ColourComponentsAreIntegersFrom0To255) {
  // Covers both ends of the range, and -0, which is read as the integer 0 and so is not refused as
  // negative. The parentheses around the expected array keep its commas from splitting the macro's
  // arguments.
  EXPECT_EQ(loaded_effects("[[true, 1, true, 1, 1, 1, [0, 255, -0, 7]]]").shadow_color,
            (std::array<uint8_t, 4>{0, 255, 0, 7}));
}

// The background colour is read by the shadow colour's rules: each value is
// tried as both, at the same column, and must give the same message.
TEST(ConfigSchemaTest, BackgroundColourFailsLikeTheShadowColour) {
  // The values are put in front of "}}", so the unfinished "[0, 0, 0," meets a closing brace at
  // column 46 and not the end of the text, hence "expected value" and no EOF message.
  struct Case {
    std::string_view value;
    std::string_view expected;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected an array of length 4 at line 1 column 37"},
      {"\"#ffffff\"", "invalid type: string \"#ffffff\", expected an array of length 4 at line 1 column 45"},
      {"null", "invalid type: null, expected an array of length 4 at line 1 column 40"},
      {"{\"r\": 0}", "invalid type: map, expected an array of length 4 at line 1 column 36"},
      {"[]", "invalid length 0, expected an array of length 4 at line 1 column 38"},
      {"[255, 255, 255]", "invalid length 3, expected an array of length 4 at line 1 column 51"},
      {"[0, 0, 0, 0, 0]", "trailing characters at line 1 column 50"},
      {"[0, 0, 0, 255.0]", "invalid type: floating point `255.0`, expected u8 at line 1 column 51"},
      {"[0, 0, 0, 256]", "invalid value: integer `256`, expected u8 at line 1 column 49"},
      {"[0, -1, 0, 0]", "invalid value: integer `-1`, expected u8 at line 1 column 42"},
      {"[0, 0, true, 0]", "invalid type: boolean `true`, expected u8 at line 1 column 47"},
      {"[0, 0, 0,", "expected value at line 1 column 46"},
      // A valid colour leaves the required members to be missed.
      {"[0, 0, 0, 0]", "missing field `rounded_corners` at line 1 column 49"},
  };
  for (const Case& c : cases) {
    const std::string background = std::string(R"({"screenshot": {"background_color": )") + std::string(c.value) + "}}";
    // The four blanks after "shadow_color" make up for its shorter name: either way the colon is
    // at column 35 and the value starts at column 37. Without them the two texts could not share
    // one expected column.
    const std::string shadow = std::string(R"({"screenshot": {"shadow_color"    : )") + std::string(c.value) + "}}";
    EXPECT_EQ(parse_message(background), c.expected) << background;
    EXPECT_EQ(parse_message(shadow), c.expected) << shadow;
  }
}

TEST(ConfigSchemaTest, BackgroundColourIsOptionalAndSetByNameOnly) {
  // The seven required members without their braces, so that the background colour can be put
  // before or after them.
  const std::string seven =
      R"("rounded_corners": true, "corner_radius": 1, "drop_shadow": true, "shadow_blur_radius": 1,
         "shadow_offset_x": 1, "shadow_offset_y": 1, "shadow_color": [1, 2, 3, 4])";
  EXPECT_EQ(loaded_effects("{\"screenshot\": {" + seven + "}}").background_color, std::nullopt);
  // The array form has no place for a background colour, so it stays unset there.
  EXPECT_EQ(loaded_effects("[[true, 1, true, 1, 1, 1, [1, 2, 3, 4]]]").background_color, std::nullopt);
  EXPECT_EQ(loaded_effects("{\"screenshot\": {" + seven + R"(, "background_color": [255, 254, 0, 128]}})")
                .background_color,
            (std::array<uint8_t, 4>{255, 254, 0, 128}));
  // Given first instead of last, the colour must load just the same.
  EXPECT_EQ(loaded_effects(R"({"screenshot": {"background_color": [9, 8, 7, 6], )" + seven + "}}")
                .background_color,
            (std::array<uint8_t, 4>{9, 8, 7, 6}));

  // In the first row column 41 is the bracket that opens the eighth element, so the extra value is
  // refused before it is read. The last row does give seven members, but one is the background
  // colour; a check that merely counted members would accept it, while the expected error names
  // the one that is absent.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      // The array form keeps its seven elements: an eighth is too many.
      {"[[true, 1, true, 1, 1, 1, [0, 0, 0, 0], [255, 255, 255, 255]]]", "trailing characters at line 1 column 41"},
      {R"({"screenshot": {"background_color": [0, 0, 0, 0], "background_color")",
       "duplicate field `background_color` at line 1 column 68"},
      // It stands in for no required member.
      {R"({"screenshot": {"rounded_corners": true, "corner_radius": 1, "drop_shadow": true, )"
       R"("shadow_blur_radius": 1, "shadow_offset_x": 1, "shadow_offset_y": 1, "background_color": [0, 0, 0, 0]}})",
       "missing field `shadow_color` at line 1 column 184"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.text), c.expected) << c.text;
}

TEST(ConfigPathTest, HomeJoinedWithTheConfigLocation) {
  struct Case {
    // Unset and empty differ: no HOME is an error, while an empty one gives a path relative to the
    // working directory, with no leading slash.
    std::optional<std::string_view> home;
    const char* expected;  // nullptr: the HOME error
  } cases[] = {
      {std::nullopt, nullptr},
      {"/home/\xff", nullptr},
      {"", ".config/vantadesk/config.json"},
      {"/home/user", "/home/user/.config/vantadesk/config.json"},
      {"/home/user/", "/home/user/.config/vantadesk/config.json"},
      {"/", "/.config/vantadesk/config.json"},
      {"rel", "rel/.config/vantadesk/config.json"},
      {"/home/\xc3\xa9l\xc3\xa8ve", "/home/\xc3\xa9l\xc3\xa8ve/.config/vantadesk/config.json"},
  };
  // A slash is added only where HOME lacks one, so "/home/user" and "/home/user/" give the same
  // path and "/" does not give "//.config". The byte 0xff cannot occur in UTF-8, so that HOME is
  // treated like a missing one, while the accented name is valid UTF-8 and passes through
  // unchanged.
  for (const Case& c : cases) {
    Result<std::string> path = config_path(c.home);
    const std::string shown(c.home.value_or("<unset>"));
    if (c.expected == nullptr) {
      // ASSERT ends the test here, because reading error() from a success, or the value from a
      // failure below, is undefined.
      ASSERT_FALSE(path) << shown;
      EXPECT_EQ(path.error().messages(), std::vector<std::string>{"Could not determine HOME directory"});
    } else {
      ASSERT_TRUE(path) << shown;
      EXPECT_EQ(*path, c.expected) << shown;
    }
  }
}

TEST(LoadConfigFileTest, ReadFailuresCarryTheSystemError) {
  ScopedTempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string directory = dir.path().string();
  const std::string not_utf8 = (dir.path() / "latin1.json").string();
  // 0xe9 opens a three-byte sequence in UTF-8, but a quote follows it, so the file is not valid
  // text. The failure is expected under "Failed to read", which means the encoding is checked
  // before the JSON is parsed.
  write_file(not_utf8, std::string("{\"screenshot\": \"caf\xe9\"}"));
  const std::string unreadable = (dir.path() / "unreadable.json").string();
  write_file(unreadable, std::string("{}"));
  // Permissions are dropped after the write, since an ordinary user could not open the file for
  // writing afterwards.
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);

  struct Case {
    std::string path;
    std::string innermost;
  } cases[] = {
      {missing, "No such file or directory (os error 2)"},
      {directory, "Is a directory (os error 21)"},
      {not_utf8, "stream did not contain valid UTF-8"},
      {unreadable, "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    if (c.path == unreadable && ::geteuid() == 0) continue;  // root reads anything
    Result<Config> r = load_config_file(c.path);
    ASSERT_FALSE(r) << c.path;
    // Comparing the full vector fixes the order, outermost first, and shows that nothing else was
    // wrapped around the system's text.
    EXPECT_EQ(r.error().messages(),
              (std::vector<std::string>{"Failed to read config at " + c.path, c.innermost}));
  }
}

TEST(LoadConfigFileTest, ParseFailuresNameThePath) {
  ScopedTempDir dir;
  const std::string path = (dir.path() / "config.json").string();
  write_file(path, std::string("{\n}"));
  Result<Config> r = load_config_file(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().messages(),
            (std::vector<std::string>{"Failed to parse JSON config at " + path,
                                      "missing field `screenshot` at line 2 column 1"}));
}

}  // namespace
}  // namespace shotglaze

namespace shotglaze {
namespace {

TEST(BackgroundImagePathTest, TildeMeansHomeAndARelativePathTheConfigFolder) {
  // The path of the file itself, not of its folder: relative images are resolved against what
  // remains once config.json is taken off.
  const std::string config = "/home/u/.config/vantadesk/config.json";
  const struct {
    std::string_view image, home, want;
  } cases[] = {
      {"~/Pictures/wall.png", "/home/u", "/home/u/Pictures/wall.png"},
      {"~/wall.png", "/home/u/", "/home/u/wall.png"},
      {"~/wall.png", "", "wall.png"},
      {"/usr/share/backgrounds/a.jpg", "/home/u", "/usr/share/backgrounds/a.jpg"},
      {"walls/a.png", "/home/u", "/home/u/.config/vantadesk/walls/a.png"},
      {"../a.png", "/home/u", "/home/u/.config/vantadesk/../a.png"},
      {"~user/a.png", "/home/u", "/home/u/.config/vantadesk/~user/a.png"},  // only "~/" is special
      {"~", "/home/u", "/home/u/.config/vantadesk/~"},
  };
  // Results are compared as text, so "../a.png" must keep its ".." and not be folded away. With an
  // empty home "~/wall.png" becomes the relative "wall.png"; keeping the slash would point at the
  // root directory instead.
  for (const auto& c : cases) EXPECT_EQ(resolve_background_image(c.image, c.home, config), c.want) << c.image;
  // An empty HOME gives a relative configuration path, and the image sits
  // beside it.
  EXPECT_EQ(resolve_background_image("a.png", "", ".config/vantadesk/config.json"), ".config/vantadesk/a.png");
}

}  // namespace
}  // namespace shotglaze
