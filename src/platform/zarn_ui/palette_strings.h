// The command palette's own words, in an embedded catalogue like the application's, so they
// can be translated. Every text the palette shows goes through palette_text. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/zarn_ui/embedded_catalog.h"

namespace zarn_ui {

std::string_view palette_en_us_source();
const EmbeddedCatalog& palette_catalog();
// The text for a key in the active locale (the key itself when nothing defines it).
std::string palette_text(std::string_view key);

}  // namespace zarn_ui
