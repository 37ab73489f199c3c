/*
 * Shapes text with Pango through a private Cairo font map and context, and wraps each resulting
 * PangoLayout in a reference-counted RichTextLayout used for measuring, drawing, caret placement,
 * hit testing and caret, word and line movement. TextRenderer::layout is the one entry point: it
 * looks up an LRU cache keyed by every style and option byte plus the raw text. On a hit it
 * returns a copy that shares the cached PangoLayout, with its base colour replaced. On a miss
 * shape_uncached sanitises the text and sets font, attributes, wrapping, ellipsizing and
 * alignment. measure, line_height and draw all go through layout, so they share that cache.
 */
#include "platform/zarn_ui/text_renderer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/zarn_ui/painter.h"

namespace zarn_ui {

namespace {

// Emoji are left to fontconfig fallback (Noto Color Emoji on our systems): naming the emoji
// font in the family list gives empty lines the emoji font's tiny metrics.
constexpr const char* kSansFamilies = "Noto Sans, sans-serif";
constexpr const char* kMonoFamilies = "Noto Sans Mono, DejaVu Sans Mono, monospace";

// Pango works in units of PANGO_SCALE (1024) per pixel; to_pango rounds to nearest with ties away
// from zero, e.g. 0.3 px → 307.2 + 0.5 → 307, and -0.3 px → -307.
double from_pango(int units) {
  return static_cast<double>(units) / PANGO_SCALE;
}
int to_pango(double px) {
  return static_cast<int>(px * PANGO_SCALE + (px >= 0 ? 0.5 : -0.5));
}

// The trailing return covers any value outside the four enumerators.
PangoWeight pango_weight(FontWeight w) {
  switch (w) {
    case FontWeight::Regular:
      return PANGO_WEIGHT_NORMAL;
    case FontWeight::Medium:
      return PANGO_WEIGHT_MEDIUM;
    case FontWeight::Semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::Bold:
      return PANGO_WEIGHT_BOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

// Clamps to [0, 1] and scales to Pango's 16-bit channel with rounding, e.g. 0.5 → 32767.5 + 0.5 →
// 32768.
guint16 unit16(double v) {
  return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535 + 0.5);
}

// Pango needs valid UTF-8 without NULs; g_utf8_make_valid turns each bad byte (NUL included)
// into U+FFFD.
std::string sanitize(std::string_view text) {
  // Already-valid text is copied as is, so only bad input pays for the rewrite.
  if (g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr)) {
    return std::string(text);
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Clamps to the size, then steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte
// of the character. For "é" (C3 A9), index 1 → 0, while index 2 (the end) stays.
std::size_t floor_boundary(const std::string& s, std::size_t i) {
  i = std::min(i, s.size());
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Appends the value's raw bytes; the key is binary and is only compared for equality within this
// process.
template <typename T>
void put_bytes(std::string& key, const T& v) {
  char buf[sizeof(T)];
  std::memcpy(buf, &v, sizeof(T));
  key.append(buf, sizeof(T));
}

// A presence byte comes first and channels follow only when present, so an absent colour never
// reads the same as a present one.
void put_color(std::string& key, const std::optional<Color>& c) {
  put_bytes(key, c.has_value());
  if (c) {
    put_bytes(key, c->r);
    put_bytes(key, c->g);
    put_bytes(key, c->b);
    put_bytes(key, c->a);
  }
}

// Every field that changes shaping goes in, in a fixed order, with the span count ahead of the
// spans and the text last. The base colour is left out because layout() sets it on each returned
// copy. Span colours are in because they are baked into Pango attributes.
std::string cache_key(std::string_view text, std::span<const TextSpan> spans, const TextStyle& base,
                      const TextLayoutOptions& o) {
  std::string key;
  key.reserve(text.size() + 64 + spans.size() * 48);
  put_bytes(key, base.size);
  put_bytes(key, base.weight);
  put_bytes(key, base.italic);
  put_bytes(key, base.monospace);
  put_bytes(key, o.wrap_width.has_value());
  put_bytes(key, o.wrap_width.value_or(0));
  put_bytes(key, o.ellipsize);
  put_bytes(key, o.align);
  put_bytes(key, o.max_lines);
  put_bytes(key, spans.size());
  for (const auto& s : spans) {
    put_bytes(key, s.start);
    put_bytes(key, s.end);
    put_color(key, s.color);
    put_bytes(key, s.weight.has_value());
    put_bytes(key, s.weight.value_or(FontWeight::Regular));
    put_bytes(key, s.size.value_or(-1.0));
    put_color(key, s.background);
    // Packs the four span flags into one byte, one bit each.
    put_bytes(key, static_cast<std::uint8_t>(s.italic | s.monospace << 1 | s.underline << 2 |
                                             s.strikethrough << 3));
  }
  // The raw, unsanitised text is used, so two inputs that sanitise alike still get separate
  // entries.
  key.append(text);
  return key;
}

// Attribute indexes are byte offsets into the layout's text; the list takes ownership of attr.
void insert_attr(PangoAttrList* list, PangoAttribute* attr, std::size_t start, std::size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

// Span ends are floored to character starts, and empty or reversed spans are skipped. A size is
// applied only when positive and is given in absolute Pango units.
PangoAttrList* build_attrs(const std::string& text, std::span<const TextSpan> spans) {
  PangoAttrList* list = pango_attr_list_new();
  for (const auto& s : spans) {
    std::size_t a = floor_boundary(text, s.start);
    std::size_t b = floor_boundary(text, s.end);
    if (b <= a) continue;
    // Pango's colour attributes carry only RGB, so alpha goes in a second attribute over the same
    // range.
    if (s.color) {
      insert_attr(
          list,
          pango_attr_foreground_new(unit16(s.color->r), unit16(s.color->g), unit16(s.color->b)), a,
          b);
      insert_attr(list, pango_attr_foreground_alpha_new(unit16(s.color->a)), a, b);
    }
    if (s.background) {
      insert_attr(list,
                  pango_attr_background_new(unit16(s.background->r), unit16(s.background->g),
                                            unit16(s.background->b)),
                  a, b);
      insert_attr(list, pango_attr_background_alpha_new(unit16(s.background->a)), a, b);
    }
    if (s.weight) insert_attr(list, pango_attr_weight_new(pango_weight(*s.weight)), a, b);
    if (s.size && *s.size > 0)
      insert_attr(list, pango_attr_size_new_absolute(to_pango(*s.size)), a, b);
    if (s.italic) insert_attr(list, pango_attr_style_new(PANGO_STYLE_ITALIC), a, b);
    if (s.monospace) insert_attr(list, pango_attr_family_new(kMonoFamilies), a, b);
    if (s.underline) insert_attr(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), a, b);
    if (s.strikethrough) insert_attr(list, pango_attr_strikethrough_new(TRUE), a, b);
  }
  return list;
}

// Pango shapes the rest of an item again for every line it breaks inside it, so one long run
// without a break opportunity (a pasted blob of letters) costs time quadratic in its length.
// Such runs are cut into short items, a boundary every kRunPiece bytes marked by an attribute
// that changes nothing (font fallback is on by default); shaping across the cut loses
// nothing for the text such runs hold. Cuts fall on characters that are not combining marks.
void split_long_runs(const std::string& text, PangoAttrList* list) {
  // Only runs longer than 2 * kRunPiece (256 bytes) without a space, newline or tab are cut.
  constexpr std::size_t kRunPiece = 128;
  const auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
  // Moves forward from i to the next byte that starts a character that is not a combining mark, or
  // to the text end, so a mark stays with its base.
  const auto cut_at = [&](std::size_t i) {
    while (i < text.size()) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 &&
          !g_unichar_ismark(g_utf8_get_char(text.data() + i))) {
        break;
      }
      ++i;
    }
    return i;
  };
  std::size_t i = 0;
  // Each pass skips separators, then measures the run that follows up to the next separator.
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    // Alternate pieces get the attribute, so the attribute set changes at every cut. For a
    // 600-byte run at 0, the cuts fall near 128, 256, 384 and 512, and [0,128), [256,384) and
    // [512,600) are marked.
    if (end - i > 2 * kRunPiece) {
      bool mark = true;
      for (std::size_t a = i; a < end;) {
        const std::size_t b = std::min(cut_at(a + kRunPiece), end);
        if (mark) insert_attr(list, pango_attr_fallback_new(TRUE), a, b);
        mark = !mark;
        a = b;
      }
    }
    i = end;
  }
}

}  // namespace

// ---------------------------------------------------------------- RichTextLayout

RichTextLayout::RichTextLayout(PangoLayout* layout, std::string text, Color base_color)
    : layout_(layout), text_(std::move(text)), base_color_(base_color) {}

// A copy shares the PangoLayout and takes another reference, so the cache entry and every copy
// handed out are the same Pango object.
RichTextLayout::RichTextLayout(const RichTextLayout& other)
    : layout_(other.layout_), text_(other.text_), base_color_(other.base_color_) {
  if (layout_) g_object_ref(layout_);
}

// Copies first, then move-assigns, which releases the old reference.
RichTextLayout& RichTextLayout::operator=(const RichTextLayout& other) {
  if (this != &other) {
    RichTextLayout copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The source is left null, so its destructor releases nothing.
RichTextLayout::RichTextLayout(RichTextLayout&& other) noexcept
    : layout_(std::exchange(other.layout_, nullptr)),
      text_(std::move(other.text_)),
      base_color_(other.base_color_) {}

// Drops this object's own reference before taking over the other's.
RichTextLayout& RichTextLayout::operator=(RichTextLayout&& other) noexcept {
  if (this != &other) {
    if (layout_) g_object_unref(layout_);
    layout_ = std::exchange(other.layout_, nullptr);
    text_ = std::move(other.text_);
    base_color_ = other.base_color_;
  }
  return *this;
}

RichTextLayout::~RichTextLayout() {
  if (layout_) g_object_unref(layout_);
}

// Goes through the renderer's cache like any other layout request.
RichTextLayout RichTextLayout::shape(TextRenderer& renderer, std::string_view text,
                                     const TextStyle& base, std::span<const TextSpan> spans,
                                     const TextLayoutOptions& options) {
  return renderer.layout(text, spans, base, options);
}

// Logical extents, which include line spacing; a null layout measures 0 × 0.
Size RichTextLayout::size() const {
  if (!layout_) return {};
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  return {from_pango(logical.width), from_pango(logical.height)};
}

double RichTextLayout::baseline() const {
  return layout_ ? from_pango(pango_layout_get_baseline(layout_)) : 0;
}

int RichTextLayout::line_count() const {
  return layout_ ? pango_layout_get_line_count(layout_) : 0;
}

bool RichTextLayout::is_ellipsized() const {
  return layout_ && pango_layout_is_ellipsized(layout_);
}

std::size_t RichTextLayout::clamp_index(std::size_t index) const {
  return floor_boundary(text_, index);
}

// The point is converted to Pango units; a point in a character's trailing half moves the result
// past that character with next_cursor, stopping at the text end.
std::size_t RichTextLayout::hit_test(Point p) const {
  if (!layout_) return 0;
  int index = 0;
  int trailing = 0;
  pango_layout_xy_to_index(layout_, to_pango(p.x), to_pango(p.y), &index, &trailing);
  std::size_t pos = clamp_index(static_cast<std::size_t>(std::max(index, 0)));
  for (int i = 0; i < trailing && pos < text_.size(); ++i) pos = next_cursor(pos);
  return pos;
}

// A zero-width rectangle at the strong caret's x, as tall as the caret at that index.
Rect RichTextLayout::caret_rect(std::size_t index) const {
  if (!layout_) return {};
  PangoRectangle strong;
  pango_layout_get_cursor_pos(layout_, static_cast<int>(clamp_index(index)), &strong, nullptr);
  double x = from_pango(strong.x);
  double y = from_pango(strong.y);
  return {x, y, x, y + from_pango(strong.height)};
}

namespace {

// The byte index of the nearest character boundary after (or before) `index` whose Pango
// attributes satisfy `stop`; the text's end (or start) when there is none.
template <typename Stop>
std::size_t scan_boundary(PangoLayout* layout, const std::string& text, std::size_t index,
                          bool forward, Stop stop) {
  // Log attributes are per character, with one more than the character count, so the byte index is
  // turned into a character offset first. Forward, the scan starts one character past it and ends
  // at the text size.
  int n_attrs = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &n_attrs);
  const char* s = text.c_str();
  const glong offset = g_utf8_pointer_to_offset(s, s + index);
  if (forward) {
    for (glong o = offset + 1; o < n_attrs; ++o) {
      if (stop(attrs[o])) return static_cast<std::size_t>(g_utf8_offset_to_pointer(s, o) - s);
    }
    return text.size();
  }
  // Backward, the scan starts one character before the offset and never tests offset 0, returning
  // 0 instead. In "ab cd", prev_word from byte 3 finds no word start at offsets 2 or 1, so it
  // returns 0. next_word from 0 stops at offset 2, the end of "ab".
  for (glong o = std::min<glong>(offset, n_attrs) - 1; o > 0; --o) {
    if (stop(attrs[o])) return static_cast<std::size_t>(g_utf8_offset_to_pointer(s, o) - s);
  }
  return 0;
}

}  // namespace

// Both directions step by grapheme cursor positions, so a multi-codepoint character is passed in
// one move; a null layout gives 0.
std::size_t RichTextLayout::next_cursor(std::size_t index) const {
  if (!layout_) return 0;
  return scan_boundary(layout_, text_, clamp_index(index), true,
                       [](const PangoLogAttr& a) { return a.is_cursor_position; });
}

std::size_t RichTextLayout::prev_cursor(std::size_t index) const {
  if (!layout_) return 0;
  return scan_boundary(layout_, text_, clamp_index(index), false,
                       [](const PangoLogAttr& a) { return a.is_cursor_position; });
}

// Forward stops at word ends and backward at word starts, so moving right lands just after a word
// and moving left just before one.
std::size_t RichTextLayout::next_word(std::size_t index) const {
  if (!layout_) return 0;
  return scan_boundary(layout_, text_, clamp_index(index), true,
                       [](const PangoLogAttr& a) { return a.is_word_end; });
}

std::size_t RichTextLayout::prev_word(std::size_t index) const {
  if (!layout_) return 0;
  return scan_boundary(layout_, text_, clamp_index(index), false,
                       [](const PangoLogAttr& a) { return a.is_word_start; });
}

// Finds the caret's visual line, then targets delta lines away. Going above the first line gives
// 0, and going past the last gives the text end. Otherwise the target line's vertical middle is
// hit-tested at goal x, or at the caret's current x when none is given.
std::size_t RichTextLayout::move_line(std::size_t index, int delta, std::optional<double> x) const {
  if (!layout_) return 0;
  index = clamp_index(index);
  int line = 0;
  int x_pos = 0;
  pango_layout_index_to_line_x(layout_, static_cast<int>(index), FALSE, &line, &x_pos);
  int target = line + delta;
  if (target < 0) return 0;
  if (target >= line_count()) return text_.size();

  PangoLayoutIter* it = pango_layout_get_iter(layout_);
  int y0 = 0;
  int y1 = 0;
  for (int i = 0; i < target; ++i) pango_layout_iter_next_line(it);
  pango_layout_iter_get_line_yrange(it, &y0, &y1);
  pango_layout_iter_free(it);
  double px = x.value_or(caret_rect(index).x0);
  return hit_test({px, from_pango(y0 + y1) / 2});
}

// The byte range of the visual line holding index, clamped to the text; a missing line falls back
// to the whole text.
std::pair<std::size_t, std::size_t> RichTextLayout::line_bounds(std::size_t index) const {
  if (!layout_) return {0, 0};
  index = clamp_index(index);
  int line = 0;
  int x_pos = 0;
  pango_layout_index_to_line_x(layout_, static_cast<int>(index), FALSE, &line, &x_pos);
  PangoLayoutLine* l = pango_layout_get_line_readonly(layout_, line);
  if (!l) return {0, text_.size()};
  auto start = static_cast<std::size_t>(l->start_index);
  return {start, std::min(text_.size(), start + static_cast<std::size_t>(l->length))};
}

// Walks every visual line and emits one rectangle per x range the selection covers there, since
// bidirectional text can split a line's selection.
std::vector<Rect> RichTextLayout::selection_rects(std::size_t start, std::size_t end) const {
  std::vector<Rect> out;
  if (!layout_) return out;
  start = clamp_index(start);
  end = clamp_index(end);
  if (end < start) std::swap(start, end);
  if (start == end) return out;
  PangoLayoutIter* it = pango_layout_get_iter(layout_);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    auto ls = static_cast<std::size_t>(line->start_index);
    auto le = ls + static_cast<std::size_t>(line->length);
    std::size_t a = std::max(start, ls);
    std::size_t b = std::min(end, le);
    // A selection running past this line's end still marks the line break.
    bool covers_break = end > le && start <= le;
    if (a < b || covers_break) {
      int y0 = 0;
      int y1 = 0;
      pango_layout_iter_get_line_yrange(it, &y0, &y1);
      int* ranges = nullptr;
      int n = 0;
      // max(a, b) keeps the range from being reversed when only the break is covered (a == b
      // then).
      pango_layout_line_get_x_ranges(line, static_cast<int>(a), static_cast<int>(std::max(a, b)),
                                     &ranges, &n);
      PangoRectangle line_rect;
      pango_layout_iter_get_line_extents(it, nullptr, &line_rect);
      for (int i = 0; i < n; ++i) {
        out.push_back({from_pango(ranges[2 * i]), from_pango(y0), from_pango(ranges[2 * i + 1]),
                       from_pango(y1)});
      }
      if (n == 0 && covers_break) {
        double x = from_pango(line_rect.x + line_rect.width);
        out.push_back({x, from_pango(y0), x + 4, from_pango(y1)});
      }
      g_free(ranges);
    }
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

// The base colour is set as the Cairo source so text without a colour attribute uses it; save and
// restore keep the painter's state intact.
void RichTextLayout::draw(Painter& painter, Point origin) const {
  if (!layout_) return;
  cairo_t* cr = painter.cr();
  cairo_save(cr);
  cairo_set_source_rgba(cr, base_color_.r, base_color_.g, base_color_.b, base_color_.a);
  cairo_move_to(cr, origin.x, origin.y);
  pango_cairo_show_layout(cr, layout_);
  cairo_restore(cr);
}

// ---------------------------------------------------------------- TextRenderer

TextRenderer::TextRenderer(std::size_t cache_capacity)
    : capacity_(std::max<std::size_t>(cache_capacity, 1)) {
  // A font map and context owned by this renderer, so the settings below affect only its layouts.
  font_map_ = pango_cairo_font_map_new();
  context_ = pango_font_map_create_context(font_map_);
  // One logical pixel per point, and metrics that do not snap to the device grid, so that a
  // measurement holds at every scale the text is later drawn at.
  pango_cairo_context_set_resolution(context_, 72);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context_, FALSE);
}

// The cache is emptied first, so cached layouts drop their references before the context and font
// map are released.
TextRenderer::~TextRenderer() {
  lru_.clear();
  index_.clear();
  g_object_unref(context_);
  g_object_unref(font_map_);
}

// Hit and miss counts are kept; only the entry count resets.
void TextRenderer::clear_cache() {
  lru_.clear();
  index_.clear();
  stats_.entries = 0;
}

// The layout keeps the sanitised copy, so byte indexes passed to it match the text Pango holds.
RichTextLayout TextRenderer::shape_uncached(std::string_view text, std::span<const TextSpan> spans,
                                            const TextStyle& base,
                                            const TextLayoutOptions& options) {
  std::string clean = sanitize(text);
  PangoLayout* layout = pango_layout_new(context_);
  pango_layout_set_text(layout, clean.data(), static_cast<int>(clean.size()));

  PangoFontDescription* desc =
      pango_font_description_from_string(base.monospace ? kMonoFamilies : kSansFamilies);
  // The size is at least 1 and absolute, in Pango units.
  pango_font_description_set_absolute_size(desc, std::max(1.0, base.size) * PANGO_SCALE);
  pango_font_description_set_weight(desc, pango_weight(base.weight));
  pango_font_description_set_style(desc, base.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);

  const bool wraps = options.wrap_width && *options.wrap_width > 0;
  // An attribute list is built only when there are spans, or when wrapped text over 256 bytes
  // could hold a run long enough to split.
  if (!spans.empty() || (wraps && clean.size() > 256)) {
    PangoAttrList* attrs = build_attrs(clean, spans);
    if (wraps) split_long_runs(clean, attrs);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }

  if (options.wrap_width && *options.wrap_width > 0) {
    pango_layout_set_width(layout, to_pango(*options.wrap_width));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  Ellipsize ell = options.ellipsize;
  // A negative height limits the layout to that many lines; the limit only cuts text when
  // ellipsizing is on, so None becomes End.
  if (options.max_lines > 0) {
    pango_layout_set_height(layout, -options.max_lines);
    if (ell == Ellipsize::None) ell = Ellipsize::End;
  }
  switch (ell) {
    case Ellipsize::None:
      break;
    case Ellipsize::Start:
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
      break;
    case Ellipsize::Middle:
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
      break;
    case Ellipsize::End:
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      break;
  }
  switch (options.align) {
    case TextAlign::Start:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
    case TextAlign::Center:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case TextAlign::End:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
  }
  return RichTextLayout(layout, std::move(clean), base.color);
}

// index_ maps keys to list iterators, and splice keeps them valid. With capacity 2 and A then B
// cached, a miss on C puts it in front and evicts A.
RichTextLayout TextRenderer::layout(std::string_view text, std::span<const TextSpan> spans,
                                    const TextStyle& base, const TextLayoutOptions& options) {
  std::string key = cache_key(text, spans, base, options);
  auto found = index_.find(key);
  if (found != index_.end()) {
    ++stats_.hits;
    lru_.splice(lru_.begin(), lru_, found->second);
    // The returned copy shares the cached layout; its colour is set from this call because colour
    // is not part of the key.
    RichTextLayout out = found->second->second;
    out.base_color_ = base.color;
    return out;
  }
  ++stats_.misses;
  RichTextLayout shaped = shape_uncached(text, spans, base, options);
  lru_.emplace_front(key, shaped);
  index_.emplace(std::move(key), lru_.begin());
  if (lru_.size() > capacity_) {
    index_.erase(lru_.back().first);
    lru_.pop_back();
  }
  stats_.entries = lru_.size();
  return shaped;
}

Size TextRenderer::measure(std::string_view text, const TextStyle& style,
                           const TextLayoutOptions& options) {
  return layout(text, {}, style, options).size();
}

Size TextRenderer::measure_rich(std::string_view text, std::span<const TextSpan> spans,
                                const TextStyle& base, const TextLayoutOptions& options) {
  return layout(text, spans, base, options).size();
}

// The height of an empty layout, i.e. one line of the style's font; it is cached like any other
// layout.
double TextRenderer::line_height(const TextStyle& style) {
  return measure("", style).height;
}

Size TextRenderer::draw(Painter& painter, std::string_view text, Point origin,
                        const TextStyle& style, const TextLayoutOptions& options) {
  return draw_rich(painter, text, {}, origin, style, options);
}

// Returns the drawn layout's logical size, so callers can advance by it.
Size TextRenderer::draw_rich(Painter& painter, std::string_view text,
                             std::span<const TextSpan> spans, Point origin, const TextStyle& base,
                             const TextLayoutOptions& options) {
  RichTextLayout l = layout(text, spans, base, options);
  l.draw(painter, origin);
  return l.size();
}

}  // namespace zarn_ui
