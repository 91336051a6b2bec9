/*
 * Checks and escapes texts for desktop entries byte by byte, so UTF-8 sequences pass through
 * unchanged.
 */
#include "agent/src/quote.hpp"

namespace varno::agent {

bool has_control_character(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return true;
  return false;
}

std::string desktop_entry_string(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == ' ' && i == 0) // a leading blank would be trimmed by readers
      out += "\\s";
    else
      out += c;
  }
  return out;
}

std::string desktop_entry_exec(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The two layers stack: for /opt/a$b 5% the quoting gives "/opt/a\$b 5%%", and the string escape
  // then doubles the backslash to "/opt/a\\$b 5%%".
  return desktop_entry_string(quoted);
}

} // namespace varno::agent
