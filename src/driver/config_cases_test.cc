// Runs every example configuration of tests/config-cases through
// load_config_file, each as a test case of its own, and compares the outcome
// with its .expected file:
//   "parse: MESSAGE"  - the innermost message under "Failed to parse JSON config at {path}"
//   "read: MESSAGE"   - the innermost message under "Failed to read config at {path}"
//   "ok" and seven lines - the loaded values, floats by their bit pattern (and
//                          a line for each optional member that is set).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/config.h"

namespace shotglaze {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The "ok" block of an .expected file in the same layout, for comparison as text.
std::string describe(const EffectsConfig& c) {
  std::ostringstream out;
  const auto flt = [&](const char* name, float v) {
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%08x", std::bit_cast<uint32_t>(v));
    out << name << " " << bits << "\n";
  };
  out << "ok\n";
  out << "rounded_corners " << (c.rounded_corners ? "true" : "false") << "\n";
  flt("corner_radius", c.corner_radius);
  out << "drop_shadow " << (c.drop_shadow ? "true" : "false") << "\n";
  flt("shadow_blur_radius", c.shadow_blur_radius);
  flt("shadow_offset_x", c.shadow_offset_x);
  flt("shadow_offset_y", c.shadow_offset_y);
  out << "shadow_color";
  for (uint8_t v : c.shadow_color) out << " " << static_cast<int>(v);
  out << "\n";
  if (c.background_color) {  // optional: a line of its own only when set
    out << "background_color";
    for (uint8_t v : *c.background_color) out << " " << static_cast<int>(v);
    out << "\n";
  }
  const auto colour = [&](const char* name, const std::array<uint8_t, 4>& c) {
    out << name;
    for (uint8_t v : c) out << " " << static_cast<int>(v);
    out << "\n";
  };
  if (c.padding) flt("padding", *c.padding);
  if (c.background_gradient) {
    colour("background_gradient_from", c.background_gradient->from);
    colour("background_gradient_to", c.background_gradient->to);
    flt("background_gradient_angle", c.background_gradient->angle);
  }
  if (c.background_image) out << "background_image " << *c.background_image << "\n";
  if (c.border) {
    flt("border_width", c.border->width);
    colour("border_color", c.border->color);
  }
  return out.str();
}

// The expected "ok" block with the decimal column of each float dropped: the
// bit pattern is what is compared.
std::string without_decimals(const std::string& expected) {
  std::istringstream in(expected);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, first, second;
    words >> name >> first >> second;
    if (second.starts_with("0x"))
      out << name << " " << second << "\n";
    else
      out << line << "\n";
  }
  return out.str();
}

std::string outcome(const fs::path& file) {
  const std::string path = file.string();
  Result<Config> config = load_config_file(path);
  if (config) return describe(config->screenshot);
  const std::vector<std::string> chain = config.error().messages();
  if (chain.size() == 2 && chain[0] == "Failed to parse JSON config at " + path)
    return "parse: " + chain[1] + "\n";
  if (chain.size() == 2 && chain[0] == "Failed to read config at " + path)
    return "read: " + chain[1] + "\n";
  return "unexpected chain: " + render_one_line(config.error()) + "\n";
}

std::vector<fs::path> config_cases() {
  const fs::path dir = SHOTGLAZE_CONFIG_CASES;
  std::vector<fs::path> cases;
  if (fs::is_directory(dir))
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".json") cases.push_back(entry.path());
  std::sort(cases.begin(), cases.end());
  return cases;
}

class ConfigCaseTest : public ::testing::TestWithParam<fs::path> {};

TEST_P(ConfigCaseTest, GivesItsExpectedResult) {
  const fs::path& file = GetParam();
  fs::path expected_file = file;
  expected_file.replace_extension(".expected");
  ASSERT_TRUE(fs::exists(expected_file)) << expected_file;
  std::string expected = slurp(expected_file);
  if (expected.starts_with("ok")) expected = without_decimals(expected);
  if (!expected.ends_with("\n")) expected += "\n";
  EXPECT_EQ(outcome(file), expected) << file.filename();
}

// A case's name is its file name with every character a test name cannot hold as '_'.
INSTANTIATE_TEST_SUITE_P(Examples, ConfigCaseTest, ::testing::ValuesIn(config_cases()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(ConfigCasesTest, TheCaseDirectoryHoldsCases) {
  EXPECT_GE(config_cases().size(), 1u) << "no *.json cases in " << SHOTGLAZE_CONFIG_CASES;
}

}  // namespace
}  // namespace shotglaze
