// An Error is a chain of messages, outermost first: the step that failed last
// (the caller) wraps the error of the step beneath it with one context message
// of its own. The innermost message is usually the system's or a library's text.
//
// Errors travel as values. A function that can fail returns Result<T>, which is
// std::expected<T, Error>; nothing is thrown across a module boundary. The chain
// is turned into text only at the edge, by render_one_line or render_report.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shotglaze {

class [[nodiscard]] Error {
 public:
  // A message that stands alone, with nothing beneath it.
  static Error msg(std::string text);
  // A system error: "<strerror(errnum)> (os error <errnum>)".
  static Error os(int errnum);

  // Wraps this error with `outer`, which becomes the outermost message.
  Error context(std::string outer) &&;

  // The messages, outermost first.
  std::vector<std::string> messages() const;
  // The outermost message.
  const std::string& outermost() const { return inner_first_.back(); }
  // The innermost message.
  const std::string& innermost() const { return inner_first_.front(); }
  size_t size() const { return inner_first_.size(); }

 private:
  explicit Error(std::string text) { inner_first_.push_back(std::move(text)); }
  // Stored innermost first so that adding a context is a push_back.
  std::vector<std::string> inner_first_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for `return fail(Error::msg(...))` in functions returning Result.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Wraps the error of a failed result with a context message; passes success through.
template <typename T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (r) return r;
  return fail(std::move(r.error()).context(std::move(outer)));
}

// "outer: inner: innermost", on one line.
std::string render_one_line(const Error& e);

// The multi-line fatal report:
//   Error: <outermost>
//
//   Caused by:
//       <the one further message>             (exactly one)
//       0: <first further message>            (several, index right-aligned in 5)
// Continuation lines of a multi-line message are indented by 4 (single form)
// or 7 (numbered form). Ends with a line feed.
std::string render_report(const Error& e);

}  // namespace shotglaze
