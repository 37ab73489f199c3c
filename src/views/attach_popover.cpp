/*
 * Lays out and paints the attachment picker: a card above the attach control with the title "Share
 * a file" and an optional status line. Below them come file rows, up to a count set by the scale,
 * and a note for an empty folder or for files left out. attach_popover_layout computes every
 * rectangle and text from the frame's state. draw_attach_popover and attach_popover_rect both call
 * it, so what is painted matches what the card's rectangle reports. Drawing registers a Dismiss
 * region over the whole bounds, then one pick region per row. Row i shows attach.files[i].
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "attachments/file_kind.h"
#include "attachments/workspace_folder.h"
#include "platform/zarn_ui/format.h"
#include "platform/zarn_ui/image_store.h"
#include "views/people.h"
#include "views/popovers.h"

namespace chat::views {

namespace {

using zarn_ui::FontWeight;
using zarn_ui::Rect;
using zarn_ui::Size;
using zarn_ui::TextLayoutOptions;
using zarn_ui::TextStyle;

constexpr double kMargin = 12;     // kept inside the bounds
constexpr double kAnchorGap = 10;  // between the card's bottom and the anchor's top
constexpr double kRadius = 14;
constexpr double kPadX = 16;
constexpr double kPadTop = 14;
constexpr double kRowInset = 6;  // rows reach this close to the card's sides
constexpr double kRowsGap = 10;  // above the first row
constexpr double kNoteGap = 8;   // above the note
constexpr double kPadBottom = 12;
constexpr double kRowsBottom = 6;  // below the last row when no note follows
constexpr double kStatusSize = 10.5;
constexpr double kNoteSize = 12;
constexpr double kStatusGap = 3;  // between title and status line
constexpr int kStatusLines = 2;   // error texts can be long; they wrap once

constexpr std::string_view kLoading = "Loading attachments\xE2\x80\xA6";

// NaN, infinite, zero or negative scales count as 1.
double usable_scale(double s) {
  return std::isfinite(s) && s > 0 ? s : 1;
}

double row_height(double s) {
  return 52 * std::min(s, 1.2);
}

TextStyle title_style(const zarn_ui::Theme& theme) {
  return style(13.5, theme.text_strong, FontWeight::Bold);
}

TextLayoutOptions status_options(double width) {
  TextLayoutOptions o;
  // Clamped to at least 1 so a narrow card never gives a zero or negative wrap width. Text past
  // two lines ends in an ellipsis.
  o.wrap_width = std::max(width, 1.0);
  o.ellipsize = zarn_ui::Ellipsize::End;
  o.max_lines = kStatusLines;
  return o;
}

bool mentions_failure(std::string_view status) {
  // Matched as case-sensitive substrings: any status containing "failed" or "cancelled" is drawn
  // in the danger colour.
  return status.find("failed") != std::string_view::npos ||
         status.find("cancelled") != std::string_view::npos;
}

// The low edge wins when the space is smaller than the extent.
double keep_inside(double want, double lo, double hi, double extent) {
  // For example, with bounds 0 to 300, an extent of 200 and want 150, the result is min(150, 88) =
  // 88. With an extent of 290, the result is min(want, -2) = -2, and the low edge lifts it to 12.
  return std::max(lo + kMargin, std::min(want, hi - kMargin - extent));
}

Rect anchor_of(const ViewFrame& frame) {
  // Searched newest first, so the last Attach region added this frame wins. Next comes the main
  // composer, then a zero-width point 12 above the bounds' bottom-left corner.
  for (auto it = frame.out.regions.rbegin(); it != frame.out.regions.rend(); ++it) {
    if (it->id.kind == ControlKind::Attach) return it->rect;
  }
  if (!frame.out.main_composer.empty()) return frame.out.main_composer;
  const Rect& b = frame.state.shell.layout.bounds;
  return {b.x0, b.y1 - 12, b.x0, b.y1 - 12};
}

std::string empty_note(const AttachPopoverState& attach) {
  if (attach.outstanding_listing) return std::string(kLoading);
  // An empty folder setting names the workspace folder instead.
  const std::string folder =
      attach.folder.empty() ? attachments::workspace_folder().string() : attach.folder;
  return "No attachments in " + folder;
}

void centred_text(zarn_ui::Painter& p, const Rect& r, std::string_view text, const TextStyle& st) {
  // Centres by the measured size of the text.
  const Size sz = p.text().measure(text, st);
  p.draw_text(text, {r.x0 + (r.width() - sz.width) / 2, r.y0 + (r.height() - sz.height) / 2}, st);
}

void draw_row(ViewFrame& frame, const attachments::ListingEntry& entry, const Rect& row,
              bool hovered) {
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  if (hovered) {
    p.shadow(row, 10, {6, {0, 2}, {0, 0, 0, 0.25}});
    p.fill_rounded_rect(row, 10, theme.text_strong.with_alpha(0.08));
    p.stroke_rounded_rect(row, 10, theme.edge, 1);
  }

  // The thumbnail is a square inset 7 from the row's top and bottom. At scale 1 its side is 38.
  const double side = row.height() - 14;
  const Rect thumb = Rect::from_xywh(row.x0 + 8, row.y0 + 7, side, side);
  const bool picture = attachments::kind_of_name(entry.name) == attachments::FileKind::Picture;
  bool painted = false;
  // The image store may be absent. A picture still loading, or one that failed, gets the
  // placeholder glyph like any other file.
  if (picture && frame.images) {
    const auto look = frame.images->get(entry.path);
    if (look.state == zarn_ui::ImageState::Ready && look.image) {
      zarn_ui::image_store::paint_image_cover(p, *look.image, thumb, 8);
      p.stroke_rounded_rect(thumb, 8, theme.edge, 1);
      painted = true;
    }
  }
  if (!painted) {
    p.fill_rounded_rect(thumb, 8, theme.surface_raised);
    centred_text(p, thumb, picture ? "🖼" : "📄", style(16, theme.text_strong));
  }

  const double x = thumb.x1 + 12;
  const double width = std::max(row.x1 - 10 - x, 1.0);
  const auto name_style = style(13.5, theme.text_strong, FontWeight::Medium);
  const auto size_style = style(11, theme.text_muted);
  const std::string size = zarn_ui::format::bytes(entry.size);
  const std::string& name = entry.name.empty() ? entry.path : entry.name;
  const double name_h = frame.text().measure(name, name_style, one_line(width)).height;
  const double size_h = frame.text().measure(size, size_style).height;
  // The name and size lines, with a 1-point gap between them, are centred together in the row.
  const double top = row.y0 + (row.height() - (name_h + 1 + size_h)) / 2;
  p.draw_text(name, {x, top}, name_style, one_line(width));
  p.draw_text(size, {x, top + name_h + 1}, size_style, one_line(width));
}

}  // namespace

// For example, scale 1.0 gives 6 rows, 1.3 gives 4 and 2.0 gives 2.
std::size_t attach_popover_max_rows(double scale) {
  const double s = usable_scale(scale);
  if (s <= 1.15) return 6;
  if (s <= 1.5) return 4;
  return 2;
}

AttachPopoverLayout attach_popover_layout(const ViewFrame& frame) {
  const auto& st = frame.state;
  const auto& attach = st.attach;
  const Rect& bounds = st.shell.layout.bounds;
  auto& text = frame.text();
  const double s = usable_scale(frame.scale());
  AttachPopoverLayout out;

  // Fitting the bounds wins over the minimum width.
  const double width =
      std::max(1.0, std::min(std::max(std::min(s, 1.25) * 360, 220.0), bounds.width() - 24));
  const double inner = std::max(width - 2 * kPadX, 1.0);

  const std::size_t files = attach.files.size();
  const std::string empty = files == 0 ? empty_note(attach) : std::string();
  // The empty note already says it; the same words twice read as a glitch.
  if (!attach.status.empty() && attach.status != empty) {
    out.status = attach.status;
    out.status_alarm = mentions_failure(attach.status);
  }

  const double title_h = text.measure("Share a file", title_style(frame.theme)).height;
  double header = kPadTop + title_h;
  double status_h = 0;
  if (!out.status.empty()) {
    status_h =
        text.measure(out.status, style(kStatusSize, frame.theme.text_muted), status_options(inner))
            .height;
    // The status is placed at 682 after this same gap.
    header += kStatusGap + status_h;
  }
  header += kRowsGap;
  // The band the note takes, including the card's bottom padding.
  const double note_h =
      kNoteGap + text.line_height(style(kNoteSize, frame.theme.text_muted)) + kPadBottom;

  // Rows that would leave the bounds join the "+N more" count instead.
  const double rh = row_height(s);
  // Height left for rows once the margins and header are taken.
  const double room = bounds.height() - 2 * kMargin - header;
  std::size_t shown = std::min(files, attach_popover_max_rows(s));
  auto fitting = [&](double tail) {
    return static_cast<std::size_t>(std::max(0.0, std::floor((room - tail) / rh)));
  };
  // When every file fits, no note follows and only kRowsBottom is needed. Once a row is dropped,
  // the note appears and needs its band. For example, with room 300, a row height of 52, a note
  // band of 36 and 8 files, the cap of 6 drops to floor(264 / 52) = 5, giving "+3 more".
  if (files > 0 && (shown < files || fitting(kRowsBottom) < shown)) {
    shown = std::min(shown, fitting(note_h));
  }

  if (files == 0) {
    out.note = empty;
  } else if (shown < files) {
    out.note = "+" + std::to_string(files - shown) + " more in the workspace";
  }

  double height = header + static_cast<double>(shown) * rh;
  height += out.note.empty() ? kRowsBottom : note_h;
  // Never less than 1 high.
  height = std::max(height, 1.0);

  const Rect anchor = anchor_of(frame);
  const double x = keep_inside(anchor.x0, bounds.x0, bounds.x1, width);
  // The card sits kAnchorGap above the anchor's top. With no room above, it is pushed down to the
  // top margin and may cover the anchor.
  const double y = keep_inside(anchor.y0 - kAnchorGap - height, bounds.y0, bounds.y1, height);
  out.card = Rect::from_xywh(x, y, width, height);

  out.title = {x + kPadX, y + kPadTop};
  // Computed even without a status; it is read only when a status is drawn.
  out.status_at = {x + kPadX, y + kPadTop + title_h + kStatusGap};
  double row_y = y + header;
  for (std::size_t i = 0; i < shown; ++i) {
    out.rows.push_back({x + kRowInset, row_y, x + width - kRowInset, row_y + rh});
    row_y += rh;
  }
  out.note_at = {x + kPadX, row_y + kNoteGap};
  return out;
}

Rect attach_popover_rect(const ViewFrame& frame) {
  return attach_popover_layout(frame).card;
}

void draw_attach_popover(ViewFrame& frame) {
  auto& st = frame.state;
  // A closed popover paints nothing and registers no regions.
  if (!st.attach.open) return;
  const Rect& bounds = st.shell.layout.bounds;
  const AttachPopoverLayout layout = attach_popover_layout(frame);
  frame.add_region(bounds, ControlId::of(ControlKind::Dismiss));

  auto& p = frame.painter;
  const auto& theme = frame.theme;
  const Rect& card = layout.card;
  // The card is listed in popover_cards.
  frame.out.popover_cards.push_back(card);
  const double inner = std::max(card.width() - 2 * kPadX, 1.0);
  p.shadow(card, kRadius, {18, {0, 8}, {0, 0, 0, 0.45}});
  p.fill_rounded_rect(card, kRadius, theme.surface_overlay);
  p.stroke_rounded_rect(card, kRadius, theme.edge, 1);
  // Clips to the rounded card so rows and text cannot spill past its corners.
  p.push_clip(card, kRadius);

  p.draw_text("Share a file", layout.title, title_style(theme), one_line(inner));
  if (!layout.status.empty()) {
    p.draw_text(layout.status, layout.status_at,
                style(kStatusSize, layout.status_alarm ? theme.danger : theme.text_muted),
                status_options(inner));
  }

  // A running import takes no picks; its rows fade so the popover does not look stuck.
  const bool picking = !st.attach.import_running;
  if (!picking) p.push_layer(0.5);
  for (std::size_t i = 0; i < layout.rows.size(); ++i) {
    // Row i shows file i. Rows never outnumber the files, because the layout caps its shown count
    // at the number of files.
    const auto& entry = st.attach.files[i];
    ControlId id = ControlId::of(ControlKind::AttachPick, entry.path);
    const bool hovered = picking && frame.hovered(id);
    draw_row(frame, entry, layout.rows[i], hovered);
    // While an import runs, rows get no pick region, so they cannot be picked or hovered.
    if (picking) frame.add_region(layout.rows[i], std::move(id));
  }
  if (!picking) p.pop_layer();

  if (!layout.note.empty()) {
    p.draw_text(layout.note, layout.note_at, style(kNoteSize, theme.text_muted), one_line(inner));
  }
  p.pop_clip();
}

}  // namespace chat::views
