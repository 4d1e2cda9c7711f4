// A strict RFC 8259 reader over the bytes of a text, for callers that map the
// text onto their own records while reading (no tree is built).
//
// The reader consumes the text one byte at a time and carries only the number
// of bytes consumed. An error records where the reader stood when it gave up:
// either at the last byte it consumed, or at the byte it had looked at but not
// consumed (one further). Line and column are worked out from that offset only
// when the message is rendered, by text_position().
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shotglaze {

// Where a reader stopped, in the terms of the " at line {} column {}" suffix.
struct TextPosition {
  size_t line = 1;    // counted from 1; only a line feed ends a line
  size_t column = 0;  // bytes from the start of the line up to and including
                      // the stopping byte; 0 before a line's first byte
  bool operator==(const TextPosition&) const = default;
};

// The position of a reader that stopped with `end` bytes of `text` behind it
// (`end` <= text.size()): the byte at end - 1 is the one it stopped at.
TextPosition text_position(std::string_view text, size_t end);

// A failed read. `end` is the stopping offset as above; a schema error made
// by a caller may leave it empty until the caller knows where it stands (see
// JsonReader::place).
struct JsonError {
  std::string message;
  std::optional<size_t> end;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// "{message} at line {} column {}".
std::string render_json_error(const JsonError& error, std::string_view text);

// A JSON number as written. Integers (no fraction, no exponent) keep their
// digits whatever their length; other numbers carry their double value.
struct JsonNumber {
  std::string_view text;
  bool integer = false;
  bool negative = false;
  double value = 0.0;  // set for non-integers when converted
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // --- lexical layer ---------------------------------------------------------

  // The next byte without consuming it; nullopt at the end of the text.
  std::optional<char> peek() const;
  // Consumes the byte that peek() returned.
  void eat() { ++pos_; }
  // Consumes whitespace (space, tab, line feed, carriage return), then peeks.
  std::optional<char> peek_past_whitespace();

  // An error at the last consumed byte, or at the peeked one.
  JsonError error_here(std::string message) const;
  JsonError error_at_peek(std::string message) const;
  // Gives an unplaced error the current (consumed) position.
  JsonError place(JsonError error) const;

  // --- values ----------------------------------------------------------------

  // The rest of a literal whose first byte was consumed ("rue" of true).
  JsonResult<void> literal_rest(std::string_view rest);
  // A number starting at the peeked '-' or digit. When `convert` is set, a
  // number with fraction or exponent is converted to double and one beyond
  // the double range fails; otherwise it is only checked for its grammar.
  JsonResult<JsonNumber> number(bool convert);
  // A string whose opening quote was consumed, unescaped; surrogate escapes
  // must pair up.
  JsonResult<std::string> string();
  // Checks and consumes one value of any type and depth, without recursion.
  // Only its form is checked: numbers are not converted, and \u escapes in
  // its strings need not pair up.
  JsonResult<void> skip_value();

  // Consumes the scalar at the peeked byte (an array or object is left
  // unconsumed) and describes it for a type error: "null", "boolean `true`",
  // "integer `7`", "floating point `2.5`", "string \"a\"", "sequence", "map".
  JsonResult<std::string> describe_value();

  // --- containers --------------------------------------------------------------

  // Inside an array whose '[' was consumed: true when another element
  // follows (its separator consumed), false at the closing bracket, which is
  // left for the caller. `first` is true before the first element.
  JsonResult<bool> array_has_next(bool& first);
  // Inside an object whose '{' was consumed: reads the next member name
  // (unescaped), or returns nullopt at the closing brace, which is left for
  // the caller. Does not read the colon.
  JsonResult<std::optional<std::string>> object_next_key(bool& first);
  // Consumes the colon after a member name.
  JsonResult<void> object_colon();
  // After the last element a fixed-length array can take: its closing bracket.
  JsonResult<void> array_end();
  // After the members of an object: its closing brace.
  JsonResult<void> object_end();
  // After the top-level value: only whitespace may follow.
  JsonResult<void> text_end();

 private:
  // Separator before an object member, shared by the decoding and skipping
  // forms: true when a member name follows (its quote consumed).
  JsonResult<bool> object_member_follows(bool& first);
  // A string whose opening quote was consumed, checked for form only.
  JsonResult<void> skip_string();
  JsonResult<void> escape(std::string* out);
  JsonResult<unsigned> hex4();

  std::string_view text_;
  size_t pos_ = 0;
};

// The description of a double for "floating point `{}`": the shortest digits
// that read back as the same double, laid out positionally with a decimal
// point (255.0, 12.5, 0.00001) or, for very large or small magnitudes, with
// an exponent (1e16, 1e-7).
std::string format_double(double value);

// "integer `{}`" with all the digits as written (-0 is the integer 0), or
// "floating point `{}`" with format_double of the value.
std::string describe_number(const JsonNumber& number);

}  // namespace shotglaze
