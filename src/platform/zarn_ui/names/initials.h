// The initials an avatar shows for a display name. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zarn_ui {

// Up to two initials: the first letter or digit of each of the first two words (words split
// at white space, '.', '_' and '-'), upper-cased, combining marks kept. Words without a letter
// or digit are skipped; empty when no word has one. Invalid UTF-8 reads as U+FFFD.
std::string initials_for_name(std::string_view name);

}  // namespace zarn_ui
