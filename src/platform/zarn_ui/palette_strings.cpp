/*
 * Holds the command palette's en-US messages as one compile-time string of "key = text" lines,
 * with "#" lines as notes, and makes it the single source of a constant EmbeddedCatalog.
 * palette_text looks keys up through that catalogue, palette_catalog hands out the catalogue
 * itself, and palette_en_us_source returns the raw text.
 */
#include "platform/zarn_ui/palette_strings.h"

namespace zarn_ui {
namespace {

// Keys here are the strings callers pass to palette_text; a key this text does not define comes
// back unchanged.
constexpr std::string_view kEnUs =
    "# Command palette: finding things and running their actions from the keyboard.\n"
    "\n"
    "# The palette as assistive technology announces it.\n"
    "palette-title = Command palette\n"
    "palette-results = Results\n"
    "\n"
    "# Search field.\n"
    "palette-search-placeholder = Search channels, people and messages\u2026\n"
    "palette-search-label = Search\n"
    "palette-no-results = Nothing matches\n"
    "palette-indexing = Search is getting ready\u2026\n"
    "palette-browse = Everything\n"
    "\n"
    "# Sections of a resource's list.\n"
    "palette-section-actions = Actions\n"
    "palette-section-inside = Inside\n"
    "\n"
    "# Asking before something that cannot be undone.\n"
    "palette-confirm-title = Are you sure?\n"
    "palette-confirm-note = This cannot be undone.\n"
    "palette-cancel = Cancel\n"
    "\n"
    "# Key hints along the bottom.\n"
    "palette-hint-search = \u21B5 open \u00B7 Tab actions \u00B7 Esc close\n"
    "palette-hint-actions = \u21B5 run \u00B7 \u2190 back \u00B7 Esc close\n"
    "palette-hint-value = \u21B5 run \u00B7 Esc back\n"
    "palette-hint-confirm = Tab switch \u00B7 \u21B5 choose \u00B7 Esc back\n";

constexpr CatalogSource kSources[] = {{"en-US", kEnUs}};
// Constant-initialized, so it is ready before any static code elsewhere calls these functions.
constexpr EmbeddedCatalog kCatalog{"en-US", kSources, "palette-title"};

}  // namespace

std::string_view palette_en_us_source() {
  return kEnUs;
}

const EmbeddedCatalog& palette_catalog() {
  return kCatalog;
}

std::string palette_text(std::string_view key) {
  return kCatalog.t(key);
}

}  // namespace zarn_ui
