#include "driver/error.h"

#include <cstdio>
#include <cstring>

namespace shotglaze {

Error Error::msg(std::string text) { return Error(std::move(text)); }

Error Error::os(int errnum) {
  // strerror is the one place the system's description comes from, so the
  // wording is the C library's, as in every other tool on the machine.
  std::string text = std::strerror(errnum);
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return Error(std::move(text));
}

Error Error::context(std::string outer) && {
  inner_first_.push_back(std::move(outer));
  return std::move(*this);
}

std::vector<std::string> Error::messages() const {
  return {inner_first_.rbegin(), inner_first_.rend()};
}

std::string render_one_line(const Error& e) {
  std::string out;
  bool first = true;
  for (const std::string& m : e.messages()) {
    if (!first) out += ": ";
    out += m;
    first = false;
  }
  return out;
}

namespace {

// Appends `text`, indenting every line after its first by `indent` blanks.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, nl + 1 - start));
    out.append(indent);
    start = nl + 1;
  }
}

}  // namespace

std::string render_report(const Error& e) {
  const std::vector<std::string> chain = e.messages();
  std::string out = "Error: ";
  append_indented(out, chain.front(), "");
  out += '\n';
  if (chain.size() == 2) {
    out += "\nCaused by:\n    ";
    append_indented(out, chain[1], "    ");
    out += '\n';
  } else if (chain.size() > 2) {
    out += "\nCaused by:\n";
    for (size_t i = 1; i < chain.size(); ++i) {
      char index[32];
      std::snprintf(index, sizeof index, "%5zu: ", i - 1);
      out += index;
      append_indented(out, chain[i], "       ");
      out += '\n';
    }
  }
  return out;
}

}  // namespace shotglaze
