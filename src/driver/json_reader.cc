/*
 * Reads JSON text front to back through one shared position, pos_, and returns failures as values
 * carrying a message and an end offset, which render_json_error turns into line and column.
 * Callers walk containers with array_has_next or object_next_key and object_colon, then finish
 * with array_end or object_end; text_end checks that nothing follows the whole value. skip_value
 * passes over an unwanted value, and describe_value words one for a message. Methods for strings
 * and literals expect the opening character to be eaten already, while number() starts on its
 * first character.
 */
#include "driver/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "driver/text.h"

namespace shotglaze {
namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends nothing when it refuses a surrogate or a value above 0x10ffff. Example of three bytes:
// 0x20ac becomes e2 82 ac.
bool append_utf8(uint32_t cp, std::string& out) {
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return true;
}

// from_chars reports overflow and underflow alike. A well-formed number that
// is out of range either way is at least 1e308 or below 1e-323 in magnitude,
// so the decimal exponent of its first significant digit tells them apart.
bool magnitude_at_least_one(std::string_view number) {
  size_t i = (!number.empty() && number[0] == '-') ? 1 : 0;
  long lead = 0;
  const size_t int_start = i;
  while (i < number.size() && is_digit(number[i])) ++i;
  const size_t int_digits = i - int_start;
  if (int_digits > 1 || number[int_start] != '0') {
    lead = static_cast<long>(int_digits) - 1;
    if (i < number.size() && number[i] == '.') {
      ++i;
      while (i < number.size() && is_digit(number[i])) ++i;
    }
  } else {
    long zeros = 0;
    if (i < number.size() && number[i] == '.') {
      ++i;
      while (i < number.size() && number[i] == '0') ++i, ++zeros;
      if (i == number.size() || !is_digit(number[i])) return false;  // the value is zero
      while (i < number.size() && is_digit(number[i])) ++i;
    } else {
      // A lone 0 before an exponent or the end is zero, whatever the exponent says.
      return false;
    }
    lead = -(zeros + 1);
  }
  long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    for (; i < number.size(); ++i)
      if (exponent < 100'000'000) exponent = exponent * 10 + (number[i] - '0');
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

}  // namespace

// The end is exclusive, so the column is that of the last byte before it, counted from 1: in
// "a\nbc" an end of 3 gives column 1, the b. Right after a line break the column is 0. Columns
// count bytes, not characters.
TextPosition text_position(std::string_view text, size_t end) {
  if (end > text.size()) end = text.size();
  TextPosition pos;
  size_t line_start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = end - line_start;
  return pos;
}

std::string render_json_error(const JsonError& error, std::string_view text) {
  // An error that never got a position is reported at the start of the text.
  const TextPosition pos = text_position(text, error.end.value_or(0));
  return error.message + " at line " + std::to_string(pos.line) + " column " +
         std::to_string(pos.column);
}

// Writes the shortest digits that read back as the same value, plain for middling sizes and with
// an exponent otherwise, and always with a point or an exponent so that it reads as a float.
// Expects a finite value, as the digits are cut out around the 'e'.
std::string format_double(double value) {
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  // Scientific form without a precision gives the shortest round-trip
  // digits: "d.ddde+XX" or "de-XX".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars takes a leading minus but not a plus.
  if (exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // value = 0.d1d2...dn x 10^k
  const long n = static_cast<long>(digits.size());
  const long k = exponent + 1;
  // Whole numbers: 1500 has digits 15 and k = 4, so two zeros are added for 1500.0. The limit of
  // 16 makes 1e15 plain and leaves 1e16 to the last branch.
  if (n <= k && k <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k - n), '0');
    out += ".0";
  } else if (0 < k && k < n) {
    out += digits.substr(0, static_cast<size_t>(k));
    out += '.';
    out += digits.substr(static_cast<size_t>(k));
  } else if (-5 < k && k <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-k), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(k - 1);
  }
  return out;
}

// Integers are quoted from the text itself, so one too large for any machine type still shows all
// its digits.
std::string describe_number(const JsonNumber& number) {
  if (!number.integer) return "floating point `" + format_double(number.value) + "`";
  std::string_view digits = number.text;
  // -0 is the integer 0.
  if (digits == "-0") digits = "0";
  return "integer `" + std::string(digits) + "`";
}

std::optional<char> JsonReader::peek() const {
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

std::optional<char> JsonReader::peek_past_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

// Ends at the last character eaten; use it when that character is the culprit or the text has run
// out.
JsonError JsonReader::error_here(std::string message) const { return {std::move(message), pos_}; }

// Points one further, at the character seen but not yet eaten. In "[1 x" the reader stands at
// offset 3 and the end becomes 4, column 4. At the end of the text there is nothing more to point
// at, so the end stays there.
JsonError JsonReader::error_at_peek(std::string message) const {
  return {std::move(message), pos_ < text_.size() ? pos_ + 1 : text_.size()};
}

// Fills in the current position only where none is set, so an error that already has its place
// keeps it.
JsonError JsonReader::place(JsonError error) const {
  if (!error.end) error.end = pos_;
  return error;
}

JsonResult<void> JsonReader::literal_rest(std::string_view rest) {
  for (char expected : rest) {
    const std::optional<char> c = peek();
    if (!c) return std::unexpected(error_here(kEofValue));
    // Eaten before the comparison so that the error position covers the wrong letter: "nulx" fails
    // at column 4.
    eat();
    if (*c != expected) return std::unexpected(error_here(kExpectedIdent));
  }
  return {};
}

// Checks the grammar by hand and keeps the matched text as a view into the input. A fraction or an
// exponent makes the number non-integer, so 1e2 is a float. value is set only for floats and only
// when convert is true; integers are left to the caller as text.
JsonResult<JsonNumber> JsonReader::number(bool convert) {
  JsonNumber num;
  const size_t start = pos_;
  if (peek() == '-') {
    eat();
    num.negative = true;
  }
  std::optional<char> c = peek();
  if (!c) return std::unexpected(error_here(kEofValue));
  eat();
  if (*c == '0') {
    // A leading zero must stand alone: 01 is refused at the 1.
    if (c = peek(); c && is_digit(*c)) return std::unexpected(error_at_peek(kInvalidNumber));
  } else if (is_digit(*c)) {
    while ((c = peek()) && is_digit(*c)) eat();
  } else {
    return std::unexpected(error_here(kInvalidNumber));
  }
  num.integer = true;
  if (peek() == '.') {
    eat();
    num.integer = false;
    size_t digits = 0;
    while ((c = peek()) && is_digit(*c)) eat(), ++digits;
    // c still holds what ended the digit loop, which tells a wrong character from the end of the
    // text.
    if (digits == 0) return std::unexpected(error_at_peek(c ? kInvalidNumber : kEofValue));
  }
  if (c = peek(); c == 'e' || c == 'E') {
    eat();
    num.integer = false;
    if (c = peek(); c == '+' || c == '-') eat();
    c = peek();
    if (!c) return std::unexpected(error_here(kEofValue));
    eat();
    if (!is_digit(*c)) return std::unexpected(error_here(kInvalidNumber));
    while ((c = peek()) && is_digit(*c)) eat();
  }
  num.text = text_.substr(start, pos_ - start);
  if (num.integer || !convert) return num;

  const auto res = std::from_chars(num.text.data(), num.text.data() + num.text.size(), num.value);
  // from_chars leaves the value untouched here. 1e400 is an error, while -1e-400 is too small to
  // hold and becomes -0.0, keeping its sign.
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(num.text)) return std::unexpected(error_here(kNumberOutOfRange));
    num.value = num.negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != num.text.data() + num.text.size()) {
    // The grammar above is stricter than from_chars'; this cannot happen.
    return std::unexpected(error_here(kInvalidNumber));
  }
  return num;
}

JsonResult<unsigned> JsonReader::hex4() {
  // With fewer than four characters left the error is the end of the text, even if one of them is
  // no hex digit.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error_here(kEofString));
  }
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(text_[pos_]);
    eat();
    if (v < 0) return std::unexpected(error_here(kInvalidEscape));
    n = n * 16 + static_cast<unsigned>(v);
  }
  return n;
}

// After a consumed backslash. `out` is null when the string is only checked,
// and then \u escapes are not checked for surrogates.
JsonResult<void> JsonReader::escape(std::string* out) {
  const std::optional<char> c = peek();
  if (!c) return std::unexpected(error_here(kEofString));
  eat();
  char plain;
  switch (*c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      const JsonResult<unsigned> first = hex4();
      if (!first) return std::unexpected(first.error());
      if (!out) return {};
      uint32_t cp = *first;
      if (cp >= 0xdc00 && cp <= 0xdfff) return std::unexpected(error_here(kLoneSurrogate));
      if (cp >= 0xd800 && cp <= 0xdbff) {
        for (char expected : {'\\', 'u'}) {
          const std::optional<char> next = peek();
          if (!next) return std::unexpected(error_here(kEofString));
          eat();
          if (*next != expected) return std::unexpected(error_here(kUnexpectedEndOfHex));
        }
        const JsonResult<unsigned> second = hex4();
        if (!second) return std::unexpected(second.error());
        if (*second < 0xdc00 || *second > 0xdfff) return std::unexpected(error_here(kLoneSurrogate));
        // Each half carries ten bits: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
        cp = 0x10000 + ((cp - 0xd800) << 10) + (*second - 0xdc00);
      }
      if (!append_utf8(cp, *out)) return std::unexpected(error_here(kInvalidCodePoint));
      return {};
    }
    default:
      return std::unexpected(error_here(kInvalidEscape));
  }
  if (out) *out += plain;
  return {};
}

// Starts after the opening quote and eats the closing one. Plain runs are appended in one piece,
// and the loop stops only at a quote, a backslash or a control character.
JsonResult<std::string> JsonReader::string() {
  std::string out;
  for (;;) {
    const size_t run_start = pos_;
    while (pos_ < text_.size()) {
      // Unsigned, because with a signed char the bytes of non-ASCII characters would be negative
      // and count as control characters.
      const unsigned char b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    out.append(text_.substr(run_start, pos_ - run_start));
    const std::optional<char> c = peek();
    if (!c) return std::unexpected(error_here(kEofString));
    eat();
    if (*c == '"') return out;
    if (*c != '\\') return std::unexpected(error_here(kControlCharacter));
    if (JsonResult<void> r = escape(&out); !r) return std::unexpected(r.error());
  }
}

JsonResult<void> JsonReader::skip_string() {
  for (;;) {
    while (pos_ < text_.size()) {
      const unsigned char b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    const std::optional<char> c = peek();
    if (!c) return std::unexpected(error_here(kEofString));
    eat();
    if (*c == '"') return {};
    if (*c != '\\') return std::unexpected(error_here(kControlCharacter));
    if (JsonResult<void> r = escape(nullptr); !r) return r;
  }
}

// Alternates between reading the start of a value and closing what ends after it. For [1,{"a":2}]
// it opens the array, passes 1, opens the object, passes the key and 2, then closes both in the
// inner loop. It stops right after the value and does not look at what follows.
JsonResult<void> JsonReader::skip_value() {
  struct Open {
    char bracket;  // '[' or '{'
    bool first;
  };
  // The containers entered and not yet closed, innermost last: skipping
  // deeply nested text must not use the machine stack.
  std::vector<Open> open;
  for (;;) {
    // A value is due.
    const std::optional<char> c = peek_past_whitespace();
    if (!c) return std::unexpected(error_at_peek(kEofValue));
    // Stays a success for numbers and opening brackets, which go on to the loop below. There a
    // bracket just opened is asked for its first element, so empty containers need no case of
    // their own.
    JsonResult<void> scalar;
    switch (*c) {
      case 'n': eat(); scalar = literal_rest("ull"); break;
      case 't': eat(); scalar = literal_rest("rue"); break;
      case 'f': eat(); scalar = literal_rest("alse"); break;
      case '"': eat(); scalar = skip_string(); break;
      case '[':
      case '{':
        eat();
        open.push_back({*c, true});
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (JsonResult<JsonNumber> n = number(false); !n) return std::unexpected(n.error());
        } else {
          return std::unexpected(error_at_peek(kExpectedValue));
        }
    }
    if (!scalar) return scalar;
    // Close what ends here, until the next value is due or nothing is open.
    for (;;) {
      if (open.empty()) return {};
      Open& top = open.back();
      JsonResult<bool> more = top.bracket == '[' ? array_has_next(top.first)
                                                 : object_member_follows(top.first);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        if (top.bracket == '{') {
          // object_member_follows has already eaten the key's opening quote.
          if (JsonResult<void> r = skip_string(); !r) return r;
          if (JsonResult<void> r = object_colon(); !r) return r;
        }
        break;
      }
      eat();  // the closing bracket or brace
      open.pop_back();
    }
  }
}

// Must be called on the value's first character, as white space is not skipped here. Scalars are
// read to their end, so a malformed one gives its syntax error instead of a description; for an
// array or object the bracket stays unread.
JsonResult<std::string> JsonReader::describe_value() {
  const std::optional<char> c = peek();
  if (!c) return std::unexpected(error_at_peek(kEofValue));
  switch (*c) {
    case 'n':
      eat();
      if (JsonResult<void> r = literal_rest("ull"); !r) return std::unexpected(r.error());
      return "null";
    case 't':
      eat();
      if (JsonResult<void> r = literal_rest("rue"); !r) return std::unexpected(r.error());
      return "boolean `true`";
    case 'f':
      eat();
      if (JsonResult<void> r = literal_rest("alse"); !r) return std::unexpected(r.error());
      return "boolean `false`";
    case '"': {
      eat();
      JsonResult<std::string> s = string();
      if (!s) return std::unexpected(s.error());
      return "string " + debug_quoted(*s);
    }
    case '[': return "sequence";
    case '{': return "map";
    default:
      if (*c == '-' || is_digit(*c)) {
        JsonResult<JsonNumber> n = number(true);
        if (!n) return std::unexpected(n.error());
        return describe_number(*n);
      }
      return std::unexpected(error_at_peek(kExpectedValue));
  }
}

// The caller keeps the flag, true before the first call. On true the reader stands at the next
// element; on false it stands on the ], which array_end or the caller must eat.
JsonResult<bool> JsonReader::array_has_next(bool& first) {
  const std::optional<char> c = peek_past_whitespace();
  if (!c) return std::unexpected(error_at_peek(kEofList));
  if (*c == ']') return false;
  // No comma is due before the first element. In "[,1]" this returns true, and reading the element
  // then reports the comma.
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return std::unexpected(error_at_peek(kExpectedListCommaOrEnd));
  eat();
  const std::optional<char> after = peek_past_whitespace();
  if (!after) return std::unexpected(error_at_peek(kEofValue));
  if (*after == ']') return std::unexpected(error_at_peek(kTrailingComma));
  return true;
}

// On true the key's opening quote has been eaten, so string() or skip_string() must come next. On
// false the } is left unread.
JsonResult<bool> JsonReader::object_member_follows(bool& first) {
  std::optional<char> c = peek_past_whitespace();
  if (!c) return std::unexpected(error_at_peek(kEofObject));
  if (*c == '}') return false;
  if (first) {
    first = false;
  } else if (*c == ',') {
    eat();
    c = peek_past_whitespace();
  } else {
    return std::unexpected(error_at_peek(kExpectedObjectCommaOrEnd));
  }
  if (!c) return std::unexpected(error_at_peek(kEofValue));
  if (*c == '"') {
    eat();
    return true;
  }
  // A } can get here only after a comma, because the check at the top has already returned for it
  // otherwise: {"a":1,} is a trailing comma, {1:2} a bad key.
  return std::unexpected(error_at_peek(*c == '}' ? kTrailingComma : kKeyMustBeString));
}

// An empty optional means the object ends here, which differs from a member whose key is the empty
// string.
JsonResult<std::optional<std::string>> JsonReader::object_next_key(bool& first) {
  const JsonResult<bool> follows = object_member_follows(first);
  if (!follows) return std::unexpected(follows.error());
  if (!*follows) return std::optional<std::string>();
  JsonResult<std::string> key = string();
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

JsonResult<void> JsonReader::object_colon() {
  const std::optional<char> c = peek_past_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  return std::unexpected(error_at_peek(c ? kExpectedColon : kEofObject));
}

// For a caller that wants no more elements. After a comma it looks one step further, to tell [1,]
// (trailing comma) from [1, 2] (trailing characters, reported at the 2).
JsonResult<void> JsonReader::array_end() {
  const std::optional<char> c = peek_past_whitespace();
  if (!c) return std::unexpected(error_at_peek(kEofList));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    if (peek_past_whitespace() == ']') return std::unexpected(error_at_peek(kTrailingComma));
  }
  return std::unexpected(error_at_peek(kTrailingCharacters));
}

JsonResult<void> JsonReader::object_end() {
  const std::optional<char> c = peek_past_whitespace();
  if (!c) return std::unexpected(error_at_peek(kEofObject));
  if (*c == '}') {
    eat();
    return {};
  }
  // Unlike array_end, a comma is reported where it stands, whether or not another member follows
  // it.
  return std::unexpected(error_at_peek(*c == ',' ? kTrailingComma : kTrailingCharacters));
}

JsonResult<void> JsonReader::text_end() {
  if (peek_past_whitespace()) return std::unexpected(error_at_peek(kTrailingCharacters));
  return {};
}

}  // namespace shotglaze
