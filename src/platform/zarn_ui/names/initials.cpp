#include "platform/zarn_ui/names/initials.h"

#include <glib.h>

namespace zarn_ui {
namespace {

bool is_separator(gunichar c) {
  return g_unichar_isspace(c) || c == '.' || c == '_' || c == '-';
}

void append_upper(std::string& out, gunichar c) {
  // Upper-casing a code point can give several (as for "ß"); g_utf8_strup handles that.
  char buf[8];
  const int n = g_unichar_to_utf8(c, buf);
  gchar* upper = g_utf8_strup(buf, n);
  out += upper;
  g_free(upper);
}

void append_char(std::string& out, gunichar c) {
  char buf[8];
  out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
}

}  // namespace

std::string initials_for_name(std::string_view name) {
  // Invalid bytes become U+FFFD first, which is neither a letter nor a digit.
  gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  std::string out;
  int found = 0;
  bool in_word = false;
  bool word_done = false;  // this word already gave its initial (or has none to give yet)
  bool taking_marks = false;
  for (const gchar* p = valid; *p != '\0' && found <= 2; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (taking_marks) {
      if (g_unichar_ismark(c)) {
        append_char(out, c);
        continue;
      }
      taking_marks = false;
      if (found == 2) break;
    }
    if (is_separator(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      in_word = true;
      word_done = false;
    }
    if (!word_done && g_unichar_isalnum(c)) {
      append_upper(out, c);
      ++found;
      word_done = true;
      taking_marks = true;
    }
  }
  g_free(valid);
  return out;
}

}  // namespace zarn_ui
