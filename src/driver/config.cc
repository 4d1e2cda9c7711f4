// The schema of the configuration file on top of the JSON reader: the records
// Config and EffectsConfig (as objects or as arrays in declared order), their
// member types, and the messages for values that do not fit.
#include "driver/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "driver/json_reader.h"
#include "driver/text.h"

namespace shotglaze {
namespace {

// The seven required members in declared order, then the optional ones, which
// only the object form can set.
constexpr std::array<std::string_view, 12> kEffectsFields = {
    "rounded_corners",  "corner_radius",   "drop_shadow",         "shadow_blur_radius",
    "shadow_offset_x",  "shadow_offset_y", "shadow_color",        "background_color",
    "padding",          "background_gradient", "background_image", "border",
};
constexpr size_t kEffectsRequired = 7;

// Schema errors are made unplaced; the value being read places them where the
// reader stands once that value is done with (see JsonReader::place).
JsonError unplaced(std::string message) { return {std::move(message), std::nullopt}; }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Round to nearest, keeping the sign; a magnitude that rounds beyond the
// largest float becomes an infinity. Written out so that no out-of-range
// conversion is left to the compiler.
float narrow_to_float(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway between max and 2^128
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (std::fabs(d) >= kOverflow) return d > 0 ? kInf : -kInf;
  if (std::fabs(d) > kMax) return static_cast<float>(std::copysign(kMax, d));
  return static_cast<float>(d);
}

float number_to_float(const JsonNumber& n) {
  if (!n.integer) return narrow_to_float(n.value);
  float f = 0;
  const auto res = std::from_chars(n.text.data(), n.text.data() + n.text.size(), f);
  if (res.ec == std::errc::result_out_of_range) {
    // Only overflow is possible for an integer.
    return n.negative ? -std::numeric_limits<float>::infinity()
                      : std::numeric_limits<float>::infinity();
  }
  return f == 0 ? 0.0f : f;  // -0 is the integer 0
}

template <typename T>
JsonResult<T> fail_with(JsonError e) {
  return std::unexpected(std::move(e));
}

class SchemaReader {
 public:
  explicit SchemaReader(JsonReader& reader) : r_(reader) {}

  JsonResult<Config> config() {
    return record<Config>("struct Config", "struct Config with 1 element", kConfigFields, kConfigFields.size(),
                          [this](Config& c, size_t) -> JsonResult<void> {
                            JsonResult<EffectsConfig> e = effects();
                            if (!e) return std::unexpected(e.error());
                            c.screenshot = *e;
                            return {};
                          });
  }

 private:
  static constexpr std::array<std::string_view, 1> kConfigFields = {"screenshot"};

  JsonResult<EffectsConfig> effects() {
    return record<EffectsConfig>(
        "struct EffectsConfig", "struct EffectsConfig with 7 elements", kEffectsFields, kEffectsRequired,
        [this](EffectsConfig& c, size_t field) -> JsonResult<void> {
          switch (field) {
            case 0: return store(boolean(), c.rounded_corners);
            case 1: return store(f32(), c.corner_radius);
            case 2: return store(boolean(), c.drop_shadow);
            case 3: return store(f32(), c.shadow_blur_radius);
            case 4: return store(f32(), c.shadow_offset_x);
            case 5: return store(f32(), c.shadow_offset_y);
            case 6: return store(colour(), c.shadow_color);
            case 7: return store_optional(colour(), c.background_color);
            case 8: return store_optional(f32(), c.padding);
            case 9: return store_optional(gradient(), c.background_gradient);
            case 10: return store_optional(text(), c.background_image);
            default: return store_optional(border(), c.border);
          }
        });
  }

  static constexpr std::array<std::string_view, 3> kGradientFields = {"from", "to", "angle"};
  static constexpr std::array<std::string_view, 2> kBorderFields = {"width", "color"};

  JsonResult<Gradient> gradient() {
    return record<Gradient>("struct Gradient", "struct Gradient with 3 elements", kGradientFields,
                            kGradientFields.size(), [this](Gradient& g, size_t field) -> JsonResult<void> {
                              switch (field) {
                                case 0: return store(colour(), g.from);
                                case 1: return store(colour(), g.to);
                                default: return store(f32(), g.angle);
                              }
                            });
  }

  JsonResult<Border> border() {
    return record<Border>("struct Border", "struct Border with 2 elements", kBorderFields, kBorderFields.size(),
                          [this](Border& b, size_t field) -> JsonResult<void> {
                            if (field == 0) return store(f32(), b.width);
                            return store(colour(), b.color);
                          });
  }

  template <typename T>
  static JsonResult<void> store_optional(JsonResult<T> value, std::optional<T>& into) {
    if (!value) return std::unexpected(std::move(value.error()));
    into = std::move(*value);
    return {};
  }

  template <typename T>
  static JsonResult<void> store(JsonResult<T> value, T& into) {
    if (!value) return std::unexpected(std::move(value.error()));
    into = *value;
    return {};
  }

  // A value of the wrong JSON type where `expected` is due: the scalar is
  // consumed and the error placed after it; an array or object is not entered.
  JsonError unexpected(std::string_view expected) {
    JsonResult<std::string> found = r_.describe_value();
    if (!found) return found.error();
    return r_.place(unplaced(invalid_type(*found, expected)));
  }

  // Peeks at the start of a value; nullopt (with the error set) at the end.
  std::optional<char> value_start(JsonError& error) {
    const std::optional<char> c = r_.peek_past_whitespace();
    if (!c) error = r_.error_at_peek("EOF while parsing a value");
    return c;
  }

  JsonResult<bool> boolean() {
    JsonError error;
    const std::optional<char> c = value_start(error);
    if (!c) return fail_with<bool>(error);
    if (*c == 't' || *c == 'f') {
      r_.eat();
      if (JsonResult<void> rest = r_.literal_rest(*c == 't' ? "rue" : "alse"); !rest)
        return fail_with<bool>(rest.error());
      return *c == 't';
    }
    return fail_with<bool>(unexpected("a boolean"));
  }

  JsonResult<float> f32() {
    JsonError error;
    const std::optional<char> c = value_start(error);
    if (!c) return fail_with<float>(error);
    if (*c != '-' && (*c < '0' || *c > '9')) return fail_with<float>(unexpected("f32"));
    JsonResult<JsonNumber> n = r_.number(true);
    if (!n) return fail_with<float>(n.error());
    return number_to_float(*n);
  }

  JsonResult<uint8_t> u8() {
    JsonError error;
    const std::optional<char> c = value_start(error);
    if (!c) return fail_with<uint8_t>(error);
    if (*c != '-' && (*c < '0' || *c > '9')) return fail_with<uint8_t>(unexpected("u8"));
    JsonResult<JsonNumber> n = r_.number(true);
    if (!n) return fail_with<uint8_t>(n.error());
    if (!n->integer) return fail_with<uint8_t>(r_.place(unplaced(invalid_type(describe_number(*n), "u8"))));
    std::string_view digits = n->text;
    if (n->negative) digits.remove_prefix(1);
    if (digits == "0") return 0;
    unsigned value = 256;
    if (!n->negative && digits.size() <= 3) std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255)
      return fail_with<uint8_t>(
          r_.place(unplaced("invalid value: " + describe_number(*n) + ", expected u8")));
    return static_cast<uint8_t>(value);
  }

  JsonResult<std::string> text() {
    JsonError error;
    const std::optional<char> c = value_start(error);
    if (!c) return fail_with<std::string>(error);
    if (*c != '"') return fail_with<std::string>(unexpected("a string"));
    r_.eat();
    return r_.string();
  }

  JsonResult<std::array<uint8_t, 4>> colour() {
    using Colour = std::array<uint8_t, 4>;
    constexpr std::string_view kExpected = "an array of length 4";
    JsonError error;
    const std::optional<char> c = value_start(error);
    if (!c) return fail_with<Colour>(error);
    if (*c != '[') return fail_with<Colour>(unexpected(kExpected));
    r_.eat();
    JsonResult<Colour> elements = [&]() -> JsonResult<Colour> {
      Colour out{};
      bool first = true;
      for (size_t i = 0; i < out.size(); ++i) {
        JsonResult<bool> more = r_.array_has_next(first);
        if (!more) return fail_with<Colour>(more.error());
        if (!*more) return fail_with<Colour>(unplaced(invalid_length(i, kExpected)));
        if (JsonResult<void> s = store(u8(), out[i]); !s) return fail_with<Colour>(s.error());
      }
      return out;
    }();
    return finish(std::move(elements), r_.array_end());
  }

  // The closing bracket or brace is read even after a failed element, so that
  // an unplaced error (a length or a missing field) points past it; the first
  // error wins.
  template <typename T>
  JsonResult<T> finish(JsonResult<T> value, JsonResult<void> end) {
    if (!value) return fail_with<T>(r_.place(std::move(value.error())));
    if (!end) return fail_with<T>(end.error());
    return value;
  }

  // A record as an object (members by name, in any order, unknown ones
  // skipped) or as an array (members in declared order). The first `required`
  // fields must all be given; the array form holds exactly those, so the
  // fields after them can only be set by name. `read_field(record, i)` reads
  // the value of field i.
  template <typename T, size_t N, typename ReadField>
  JsonResult<T> record(std::string_view type_name, std::string_view array_expectation,
                       const std::array<std::string_view, N>& fields, size_t required, ReadField read_field) {
    JsonError error;
    const std::optional<char> c = value_start(error);
    if (!c) return fail_with<T>(error);
    if (*c == '[') {
      r_.eat();
      JsonResult<T> out = [&]() -> JsonResult<T> {
        T rec{};
        bool first = true;
        for (size_t i = 0; i < required; ++i) {
          JsonResult<bool> more = r_.array_has_next(first);
          if (!more) return fail_with<T>(more.error());
          if (!*more) return fail_with<T>(unplaced(invalid_length(i, array_expectation)));
          if (JsonResult<void> f = read_field(rec, i); !f) return fail_with<T>(f.error());
        }
        return rec;
      }();
      return finish(std::move(out), r_.array_end());
    }
    if (*c == '{') {
      r_.eat();
      JsonResult<T> out = [&]() -> JsonResult<T> {
        T rec{};
        std::array<bool, N> seen{};
        bool first = true;
        for (;;) {
          JsonResult<std::optional<std::string>> key = r_.object_next_key(first);
          if (!key) return fail_with<T>(key.error());
          if (!*key) break;
          size_t field = 0;
          while (field < N && fields[field] != **key) ++field;
          if (field < N && seen[field])
            return fail_with<T>(unplaced("duplicate field `" + std::string(fields[field]) + "`"));
          if (JsonResult<void> colon = r_.object_colon(); !colon) return fail_with<T>(colon.error());
          JsonResult<void> value = field < N ? read_field(rec, field) : r_.skip_value();
          if (!value) return fail_with<T>(value.error());
          if (field < N) seen[field] = true;
        }
        for (size_t i = 0; i < required; ++i)
          if (!seen[i]) return fail_with<T>(unplaced("missing field `" + std::string(fields[i]) + "`"));
        return rec;
      }();
      return finish(std::move(out), r_.object_end());
    }
    return fail_with<T>(unexpected(type_name));
  }

  JsonReader& r_;
};

std::string join_path(std::string base, std::string_view component) {
  if (!base.empty() && base.back() != '/') base += '/';
  base += component;
  return base;
}

// The whole file; the system's error when it cannot be opened or read (a
// directory opens, and its read fails with EISDIR).
Result<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::os(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(Error::os(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

Result<std::string> config_path(std::optional<std::string_view> home) {
  if (!home || !is_valid_utf8(*home)) return fail(Error::msg("Could not determine HOME directory"));
  std::string path(*home);
  for (std::string_view component : {".config", "vantadesk", "config.json"})
    path = join_path(std::move(path), component);
  return path;
}

Result<Config> parse_config(std::string_view text) {
  JsonReader reader(text);
  JsonResult<Config> config = SchemaReader(reader).config();
  if (config) {
    if (JsonResult<void> end = reader.text_end(); !end) config = std::unexpected(end.error());
  }
  if (!config) return fail(Error::msg(render_json_error(reader.place(config.error()), text)));
  return *config;
}

Result<Config> load_config_file(const std::string& path) {
  Result<std::string> text = read_whole_file(path);
  if (text && !is_valid_utf8(*text)) text = fail(Error::msg("stream did not contain valid UTF-8"));
  if (!text) return fail(std::move(text.error()).context("Failed to read config at " + path));
  return with_context(parse_config(*text), "Failed to parse JSON config at " + path);
}

std::string resolve_background_image(std::string_view image, std::string_view home, std::string_view config_file) {
  if (image.starts_with("~/")) return join_path(std::string(home), image.substr(2));
  if (image.starts_with("/")) return std::string(image);
  const size_t slash = config_file.rfind('/');
  if (slash == std::string_view::npos) return std::string(image);
  return std::string(config_file.substr(0, slash + 1)) + std::string(image);
}

Result<Config> load_config() {
  const char* home = std::getenv("HOME");
  Result<std::string> path =
      config_path(home ? std::optional<std::string_view>(home) : std::nullopt);
  if (!path) return fail(std::move(path.error()));
  Result<Config> config = load_config_file(*path);
  if (config && config->screenshot.background_image) {
    std::string& image = *config->screenshot.background_image;
    image = resolve_background_image(image, home, *path);
  }
  return config;
}

}  // namespace shotglaze
