/*
 * Checks how a path's extension is cut out and how it selects a format, using strings alone, so no
 * file has to exist. The first test covers path_extension by itself; the other two cover
 * format_for_path, first where it succeeds and then where it fails. Every loop streams its input
 * into the assertion, which tells the reader which row failed.
 */
#include "driver/formats/format.h"

#include <gtest/gtest.h>

namespace shotglaze {
namespace {

TEST(FormatTest, ExtensionOfTheLastComponent) {
  struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"shot.png", "png"},       {"dir.d/shot.tar.gz", "gz"}, {"a/b/SHOT.PNG", "PNG"},
      {"shot", ""},              {"shot.", ""},               {".png", ""},
      {"dir/.png", ""},          {"..", ""},                  {"a/..", ""},
      {"dir.png/shot", ""},      {"shot.png/", "png"},        {"shot.png/.", "png"},
      {"..png", "png"},          {"/", ""},                   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

// The rows repeat the table of format.cc by hand, so an extension added there needs a row here to
// be covered. The last two rows check the folding of upper case.
TEST(FormatTest, EveryExtensionOfTheTableIsRecognised) {
  struct {
    const char* extension;
    const char* name;
  } cases[] = {
      {"png", "Png"},   {"apng", "Png"}, {"jpg", "Jpeg"}, {"jpeg", "Jpeg"}, {"jfif", "Jpeg"},
      {"gif", "Gif"},   {"webp", "WebP"}, {"tif", "Tiff"}, {"tiff", "Tiff"}, {"tga", "Tga"},
      {"dds", "Dds"},   {"bmp", "Bmp"},  {"ico", "Ico"},  {"hdr", "Hdr"},   {"exr", "OpenExr"},
      {"pbm", "Pnm"},   {"pam", "Pnm"},  {"ppm", "Pnm"},  {"pgm", "Pnm"},   {"pnm", "Pnm"},
      {"ff", "Farbfeld"}, {"qoi", "Qoi"}, {"avif", "Avif"}, {"PnG", "Png"}, {"JPEG", "Jpeg"},
  };
  for (const auto& c : cases) {
    Result<const FormatEntry*> entry = format_for_path(std::string("x.") + c.extension);
    // Must be an ASSERT: the next lines dereference the entry.
    ASSERT_TRUE(entry) << c.extension;
    EXPECT_EQ((*entry)->name, c.name) << c.extension;
    // Checks both directions: Avif has no opener, and the other names must have one.
    EXPECT_EQ((*entry)->open == nullptr, std::string_view(c.name) == "Avif") << c.extension;
  }
}

// Messages quote the extension as typed, so XYZ stays in capitals although the lookup folds it.
// Quotes and backslashes are escaped.
TEST(FormatTest, UnknownOrMissingExtensionMessages) {
  struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"shot", "The image format could not be determined"},
      {"shot.", "The image format could not be determined"},
      {".png", "The image format could not be determined"},
      {"shot.xyz", "The file extension `.\"xyz\"` was not recognized as an image format"},
      {"shot.XYZ", "The file extension `.\"XYZ\"` was not recognized as an image format"},
      {"a.q\"b\\c", "The file extension `.\"q\\\"b\\\\c\"` was not recognized as an image format"},
      {"a.x\ty\n\x1b\x7f", "The file extension `.\"x\\ty\\n\\u{1b}\\u{7f}\"` was not recognized as an image format"},
      // C1 controls (U+0080 to U+009F; U+0085 is a line break) are escaped too,
      // the no-break space after them is not.
      {"a.x\xc2\x85\xc2\x9f\xc2\xa0", "The file extension `.\"x\\u{85}\\u{9f}\xc2\xa0\"` was not recognized as an image format"},
      {"a.p\xc3\xa9", "The file extension `.\"p\xc3\xa9\"` was not recognized as an image format"},
      // Only ASCII letters are folded: the Kelvin sign is not a K.
      {"a.pn\xe2\x84\xaa", "The file extension `.\"pn\xe2\x84\xaa\"` was not recognized as an image format"},
  };
  for (const auto& c : cases) {
    Result<const FormatEntry*> entry = format_for_path(c.path);
    ASSERT_FALSE(entry) << c.path;
    // The whole rendered line is compared, so extra context around the message would fail too.
    EXPECT_EQ(render_one_line(entry.error()), c.message) << c.path;
  }
}

}  // namespace
}  // namespace shotglaze
