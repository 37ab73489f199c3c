/*
 * Drives the emoji picker and the attach popover through a shared Scene that draws onto a 1280×800
 * Cairo surface, then inspects the hit regions the popovers register and the pixels they paint.
 * Pure helpers such as emoji_picker_rect, attach_popover_max_rows and attach_popover_layout are
 * checked on their own with worked geometry. Scene::begin seeds the frame with regions standing in
 * for controls drawn earlier, so the attach card can anchor to an Attach button or to the main
 * composer. A TempDir fixture writes real PNG, sized, FIFO and directory entries to check that the
 * image loader accepts only small regular files by absolute path, and that only picture rows fetch
 * thumbnails.
 */
#include "views/popovers.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include "views/view_records.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "attachments/workspace_folder.h"
#include "platform/zarn_ui/image_decode.h"
#include "platform/zarn_ui/image_store.h"
#include "views/image_loader.h"

namespace chat::views {
namespace {

using zarn_ui::Rect;

// The 1e-9 tolerance absorbs floating-point error from fractional values such as 296/7 while still
// catching any real layout shift.
void expect_rect_near(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.x0, want.x0, 1e-9);
  EXPECT_NEAR(got.y0, want.y0, 1e-9);
  EXPECT_NEAR(got.x1, want.x1, 1e-9);
  EXPECT_NEAR(got.y1, want.y1, 1e-9);
}

// Edges may touch: a rect that exactly coincides with outer counts as inside.
bool inside(const Rect& inner, const Rect& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

// A 1280×800 dark frame at text scale 1 with nothing else drawn.
class Scene {
 public:
  // The surface is ARGB32, so pixel() can read each pixel as one 32-bit value; a scale of 1 gives
  // the unscaled baseline that most expected numbers assume.
  Scene()
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800)),
        cr_(cairo_create(surface_)) {
    state.shell.layout.bounds = {0, 0, 1280, 800};
    state.shell.layout.scale = 1;
  }
  ~Scene() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Draws the popovers over what the frame drew before them: the given regions (e.g. a
  // composer's Attach button) and the main composer in state.shell.layout.
  void draw(std::vector<HitRegion> before = {}) {
    // Painting opaque black first gives every draw the same background, so pixel comparisons
    // between two draws see only what the popovers changed.
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_paint(cr_);
    zarn_ui::Painter painter(cr_, 1, text_);
    ViewFrame frame = begin(painter, std::move(before));
    draw_emoji_picker(frame);
    draw_attach_popover(frame);
    cairo_surface_flush(surface_);
    // Regions are copied only after adopt(), so regions holds what this draw registered, with any
    // preset regions first.
    state.adopt();
    regions = state.out.regions;
  }
  // Builds the attach layout without painting, so tests can compare geometry and texts with what
  // draw() registers.
  AttachPopoverLayout layout(std::vector<HitRegion> before = {}) {
    zarn_ui::Painter painter(cr_, 1, text_);
    ViewFrame frame = begin(painter, std::move(before));
    return attach_popover_layout(frame);
  }
  ViewFrame begin(zarn_ui::Painter& painter, std::vector<HitRegion> before) {
    // The composer rect is read from the layout before the frame is built and then written into
    // out, so the popover sees it as a composer drawn earlier in this frame.
    const Rect composer = state.shell.layout.main_composer;
    ViewFrame frame = state.frame(painter, theme, model, images);
    // Replacing out.regions with the preset list lets the popovers find controls such as an Attach
    // button as if the frame had just drawn them.
    state.out.regions = std::move(before);
    state.out.main_composer = composer;
    return frame;
  }
  std::vector<HitRegion> of(ControlKind kind) const {
    std::vector<HitRegion> out;
    for (const auto& r : regions) {
      if (r.id.kind == kind) out.push_back(r);
    }
    return out;
  }
  // Reads the native-endian 32-bit ARGB word, so opaque pure red compares equal to 0xFFFF0000;
  // coordinates are truncated to whole pixels and are not range-checked.
  std::uint32_t pixel(double x, double y) const {
    const auto* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(data + static_cast<int>(y) *
                                                             stride)[static_cast<int>(x)];
  }
  // Opens the popover with n entries whose paths are /w/file-i.txt and whose sizes are 1000·i, so
  // a pick region's id can be matched to its file by index.
  void list_files(std::size_t n) {
    state.attach.open = true;
    state.attach.files.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = "file-" + std::to_string(i) + ".txt";
      state.attach.files.push_back({"/w/" + name, name, 1000 * i, false});
    }
  }

  zarn_ui::Theme theme = zarn_ui::Theme::dark();
  document::ReadModel model;
  ViewRecords state;
  std::vector<HitRegion> regions;
  // Left null by default; only the thumbnail test points it at a real store.
  zarn_ui::ImageStore* images = nullptr;

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  zarn_ui::TextRenderer text_;
};

// Mixing in Scene lets TEST_F bodies use the scene's state, regions and helpers directly.
class Popovers : public ::testing::Test, public Scene {};

// ---- Emoji picker.

TEST(EmojiPickerRect, AnchoredBelowTheButtonAndKeptEightInside) {
  // The expected card is always 320 wide by 4324/7 tall; the first case shows it placed at the
  // anchor's left edge and bottom when there is room.
  const double h = 4324.0 / 7;
  const struct {
    const char* what;
    Rect anchor;
    Rect bounds;
    Rect want;
  } cases[] = {
      {"room below", {100, 90, 130, 120}, {0, 0, 1280, 800}, Rect::from_xywh(100, 120, 320, h)},
      {"bottom-right corner",
       {1250, 760, 1280, 790},
       {0, 0, 1280, 800},
       Rect::from_xywh(1280 - 8 - 320, 800 - 8 - h, 320, h)},
      {"above and left of the bounds",
       {-50, -90, -20, -60},
       {0, 0, 1280, 800},
       Rect::from_xywh(8, 8, 320, h)},
      {"bounds smaller than the card",
       {200, 300, 230, 330},
       {0, 0, 300, 500},
       Rect::from_xywh(8, 8, 320, h)},
      {"offset small bounds",
       {10, 10, 20, 20},
       {50, 40, 350, 400},
       Rect::from_xywh(58, 48, 320, h)},
  };
  // Clamping keeps 8 units from each bounds edge: the corner case ends at 1280-8 and 800-8, while
  // the bounds offset to (50,40) put the card at (58,48). When the bounds are smaller than the
  // card, the top-left margin wins and the card overflows right and down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_rect_near(emoji_picker_rect(c.anchor, c.bounds), c.want);
  }
}

TEST(EmojiGroups, TableIsExactToTheByte) {
  const auto& groups = emoji_groups();
  ASSERT_EQ(groups.size(), 5u);
  const struct {
    std::string_view label;
    std::string joined;
  } want[] = {
      {"Frequent", "👍 🎉 \xE2\x9D\xA4\xEF\xB8\x8F 😂 🚀 👀"},
      {"Smileys", "😀 😄 😁 😂 🙂 😉 😍 😎 🤔 😇 🥳 😴"},
      {"Gestures",
       "👍 👎 👏 🙌 🙏 💪 🤝 👋 \xE2\x9C\x8C\xEF\xB8\x8F 🤙 👀 🫶"},
      {"Symbols", "\xE2\x9D\xA4\xEF\xB8\x8F 🔥 ⭐ ✨ 🎉 🚀 💯 ✅ ❌ ⚡ 💡 📌"},
      {"Objects",
       "☕ 🍕 🎧 📷 \xF0\x9F\x96\xA5\xEF\xB8\x8F 📝 🐛 🌈 🌙 \xE2\x98\x80\xEF\xB8\x8F 🎈 "
       "🧩"},
  };
  // Both totals are checked so an entry that moves between groups, or gains or loses a trailing
  // byte sequence, cannot keep the joined strings looking right by accident.
  std::size_t total = 0;
  std::size_t selectors = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE(want[g].label);
    EXPECT_EQ(groups[g].label, want[g].label);
    std::string joined;
    for (const auto e : groups[g].emoji) {
      if (!joined.empty()) joined += ' ';
      joined += e;
      // Counts entries that contain the three-byte sequence searched for; a bool adds as 0 or 1.
      selectors += e.find("\xEF\xB8\x8F") != std::string_view::npos;
    }
    EXPECT_EQ(joined, want[g].joined);
    total += groups[g].emoji.size();
  }
  EXPECT_EQ(total, 54u);
  EXPECT_EQ(selectors, 5u);  // ❤️ twice, ✌️, 🖥️, ☀️; no other entry carries one
}

TEST_F(Popovers, ClosedSurfacesRegisterNothing) {
  // With no picker or attach state set, the popovers must not even register a dismiss region.
  draw();
  EXPECT_TRUE(regions.empty());
}

TEST_F(Popovers, PickerRegistersDismissThenEveryCellInsideTheCard) {
  state.composer.picker = {true, std::nullopt, {400, 100, 434, 134}};
  draw();
  // The dismiss region comes first and covers the whole bounds, so a click anywhere outside a cell
  // closes the picker.
  ASSERT_FALSE(regions.empty());
  EXPECT_EQ(regions.front().id.kind, ControlKind::Dismiss);
  EXPECT_EQ(regions.front().rect, state.shell.layout.bounds);

  const Rect card = emoji_picker_rect(state.composer.picker.anchor, state.shell.layout.bounds);
  // 54 cells plus the single dismiss region gives the 55 regions expected, so the picker registers
  // nothing else.
  const auto choices = of(ControlKind::EmojiChoice);
  ASSERT_EQ(choices.size(), 54u);
  EXPECT_EQ(regions.size(), 55u);
  std::vector<std::string_view> table;
  for (const auto& g : emoji_groups()) table.insert(table.end(), g.emoji.begin(), g.emoji.end());
  // The 7 columns split 320 minus 12 of padding on each side, 296/7 ≈ 42.29 each; each hit rect is
  // inset 2 on every side, hence width and height cell-4.
  const double cell = 296.0 / 7;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(choices[i].id.a, table[i]);
    EXPECT_TRUE(inside(choices[i].rect, card));
    EXPECT_NEAR(choices[i].rect.width(), cell - 4, 1e-9);
    EXPECT_NEAR(choices[i].rect.height(), cell - 4, 1e-9);
  }
  // First Frequent cell 12 in and 16 under the label at 36; Smileys' label 18 below the
  // one-row grid; the last Objects cell in the seventh column of its second row.
  expect_rect_near(choices[0].rect,
                   Rect::from_xywh(card.x0 + 12 + 2, card.y0 + 52 + 2, cell - 4, cell - 4));
  // Frequent holds 6 entries, so index 6 is the first Smileys cell; its grid starts after
  // Frequent's one row, a 6 gap, 18 down to the label and 16 down to the grid.
  const double smileys_grid = 52 + cell + 6 + 18 + 16;
  EXPECT_NEAR(choices[6].rect.y0, card.y0 + smileys_grid + 2, 1e-9);
  // Objects has 12 entries, so its second row holds five and the last one's left edge sits 12 + 4
  // cells + 2 from the card's left.
  EXPECT_NEAR(choices[53].rect.x0, card.x0 + 12 + 4 * cell + 2, 1e-9);
  EXPECT_LT(choices[53].rect.y1, card.y1);
}

TEST_F(Popovers, PickerTitleFollowsItsTarget) {
  // A message id as target means reacting to that message; no target means inserting into the
  // composer.
  EXPECT_EQ(emoji_picker_title({true, std::string("m1"), {}}), "Add reaction");
  EXPECT_EQ(emoji_picker_title({true, std::nullopt, {}}), "Emoji");
}

TEST_F(Popovers, HoveredCellIsHighlighted) {
  state.composer.picker = {true, std::nullopt, {100, 40, 130, 70}};
  draw();
  // Index 9 is Smileys entry 3 (Frequent takes 0–5), the same emoji that the hovered id names
  // below.
  const auto cell = of(ControlKind::EmojiChoice).at(9).rect;  // a Smileys cell
  const double x = cell.x0 + 4;
  // Offsetting by 4 stays inside the cell's highlight while staying clear of the centred glyph.
  const double y = cell.y0 + 4;  // inside the rounded highlight, clear of the glyph
  const auto plain = pixel(x, y);
  state.shell.hovered =
      ControlId::of(ControlKind::EmojiChoice, std::string(emoji_groups()[1].emoji[3]));
  draw();
  // Moving down by the cell height plus 6 lands 6 into the next row's cell, which must keep its
  // unhovered colour.
  EXPECT_NE(pixel(x, y), plain);
  EXPECT_EQ(pixel(x, y + cell.height() + 6), plain);  // the cell below stays as it was
}

// ---- Attach popover.

TEST(AttachPopoverRows, ByTextScale) {
  const struct {
    double scale;
    std::size_t rows;
  } cases[] = {{0.5, 6}, {1.0, 6}, {1.15, 6}, {1.16, 4}, {1.5, 4}, {1.51, 2}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(attach_popover_max_rows(c.scale), c.rows);
  }
}

TEST_F(Popovers, AttachRowsAndTheMoreLineFollowTheScale) {
  const struct {
    double scale;
    std::size_t files;
    std::size_t rows;
    std::string note;
  } cases[] = {
      {1.0, 10, 6, "+4 more in the workspace"},
      {1.3, 10, 4, "+6 more in the workspace"},
      {2.0, 10, 2, "+8 more in the workspace"},
      {1.0, 6, 6, ""},
      {1.3, 3, 3, ""},
  };
  for (const auto& c : cases) {
    // Every case reuses the same scene, so each one resets the scale and file list before laying
    // out.
    SCOPED_TRACE(std::to_string(c.scale) + " x " + std::to_string(c.files));
    state.shell.layout.scale = c.scale;
    list_files(c.files);
    const auto lay = layout();
    // The note counts the files left out, for example 10 files at scale 1.3 show 4 rows and say
    // +6; it stays empty when every file fits.
    EXPECT_EQ(lay.note, c.note);
    draw();
    EXPECT_EQ(regions.front().id.kind, ControlKind::Dismiss);
    const auto picks = of(ControlKind::AttachPick);
    ASSERT_EQ(picks.size(), c.rows);
    for (std::size_t i = 0; i < picks.size(); ++i) {
      EXPECT_EQ(picks[i].id.a, state.attach.files[i].path);
      // Row height grows with scale only up to 1.2: 52 at scale 1, 62.4 at 1.3 and at 2.
      EXPECT_NEAR(picks[i].rect.height(), 52 * std::min(c.scale, 1.2), 1e-9);
      EXPECT_TRUE(inside(picks[i].rect, lay.card));
      if (i > 0) {
        // Rows may touch but never overlap, and they keep the listing order.
        EXPECT_GE(picks[i].rect.y0, picks[i - 1].rect.y1);
      }
    }
  }
}

TEST_F(Popovers, RunningImportTakesNoPicks) {
  list_files(3);
  // While an import runs, no pick regions are registered even for a hovered file, which leaves the
  // dismiss region as the only control.
  state.attach.import_running = true;
  state.shell.hovered = ControlId::of(ControlKind::AttachPick, "/w/file-0.txt");
  draw();
  EXPECT_TRUE(of(ControlKind::AttachPick).empty());
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions.front().id.kind, ControlKind::Dismiss);
}

TEST_F(Popovers, AttachCardWidthAndPlacement) {
  list_files(2);
  // The Attach button's left edge 330 and top 720 are the anchor for most cases: the card starts
  // at x 330 and ends 10 above the button, at 710.
  const HitRegion attach{{330, 720, 364, 754}, ControlId::of(ControlKind::Attach)};
  const struct {
    const char* what;
    double scale;
    Rect bounds;
    std::vector<HitRegion> before;
    Rect composer;
    double width;
    double x0;
    double bottom;
  } cases[] = {
      {"scale 1 on the Attach button", 1, {0, 0, 1280, 800}, {attach}, {}, 360, 330, 710},
      {"scale 1.3", 1.3, {0, 0, 1280, 800}, {attach}, {}, 450, 330, 710},
      {"scale capped at 1.25", 2, {0, 0, 1280, 800}, {attach}, {}, 450, 330, 710},
      {"minimum 220", 0.5, {0, 0, 1280, 800}, {attach}, {}, 220, 330, 710},
      {"narrow bounds win over the minimum", 1, {0, 0, 200, 800}, {attach}, {}, 176, 12, 710},
      {"kept 12 inside on the right", 1, {0, 0, 600, 800}, {attach}, {}, 360, 600 - 12 - 360, 710},
      {"main composer without a button",
       1,
       {0, 0, 1280, 800},
       {},
       {316, 700, 1280, 780},
       360,
       316,
       690},
      {"bottom-left point", 1, {0, 0, 1280, 800}, {}, {}, 360, 12, 800 - 12 - 10},
  };
  // Width is 360 × min(scale, 1.25) with a floor of 220; at 0.5 it would be 180 and becomes 220.
  // In bounds only 200 wide, the 12-unit margins on each side win, giving 176 at x 12. With no
  // button, the card's left edge follows the composer's left edge and its bottom sits 10 above the
  // composer; with neither, it sits at the bottom-left corner, 12 in and 12+10 up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.shell.layout.scale = c.scale;
    state.shell.layout.bounds = c.bounds;
    state.shell.layout.main_composer = c.composer;
    const Rect card = layout(c.before).card;
    EXPECT_NEAR(card.width(), c.width, 1e-9);
    EXPECT_NEAR(card.x0, c.x0, 1e-9);
    EXPECT_NEAR(card.y1, c.bottom, 1e-9);
  }
}

TEST_F(Popovers, TallListShrinksToStayInsideShortBounds) {
  // Ten files at scale 1 would normally give 6 rows, but bounds only 300 tall must keep the card
  // between 12 and 288, so fewer rows are shown.
  list_files(10);
  state.shell.layout.bounds = {0, 0, 800, 300};
  const auto lay = layout();
  EXPECT_GE(lay.card.y0, 12);
  EXPECT_LE(lay.card.y1, 288);
  ASSERT_LT(lay.rows.size(), 6u);
  EXPECT_GT(lay.rows.size(), 0u);
  for (const auto& r : lay.rows) EXPECT_TRUE(inside(r, lay.card));
  // The note must count exactly the files that were dropped, whatever row count the shrinking
  // chose.
  EXPECT_EQ(lay.note, "+" + std::to_string(10 - lay.rows.size()) + " more in the workspace");
}

TEST_F(Popovers, EmptyListingTexts) {
  // The trailing bytes are the UTF-8 encoding of an ellipsis.
  const std::string loading = "Loading attachments\xE2\x80\xA6";
  const struct {
    const char* what;
    std::optional<std::uint64_t> listing;
    std::string folder;
    std::string status;
    std::string note;
    std::string shown_status;
    bool alarm;
  } cases[] = {
      {"listing runs", 3, "/srv/share", loading, loading, "", false},
      {"listed folder", std::nullopt, "/srv/share", "", "No attachments in /srv/share", "", false},
      {"configured folder", std::nullopt, "", "",
       "No attachments in " + attachments::workspace_folder().string(), "", false},
      {"listing failed", std::nullopt, "/srv/share",
       "Attachment picker failed: workspace is unavailable", "No attachments in /srv/share",
       "Attachment picker failed: workspace is unavailable", true},
      {"picker cancelled", std::nullopt, "/a", "Attachment picker cancelled",
       "No attachments in /a", "Attachment picker cancelled", true},
      {"progress", std::nullopt, "/a", "Preparing attachment\xE2\x80\xA6", "No attachments in /a",
       "Preparing attachment\xE2\x80\xA6", false},
  };
  // While a listing is outstanding its status is not shown separately; otherwise an empty folder
  // name falls back to the configured workspace folder, failure and cancel texts raise the alarm
  // flag, and progress text does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list_files(0);
    state.attach.outstanding_listing = c.listing;
    state.attach.folder = c.folder;
    state.attach.status = c.status;
    const auto lay = layout();
    EXPECT_EQ(lay.note, c.note);
    EXPECT_EQ(lay.status, c.shown_status);
    EXPECT_EQ(lay.status_alarm, c.alarm);
    EXPECT_TRUE(lay.rows.empty());
  }
}

// ---- Thumbnails and the file loader.

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make each test's directory unique, so parallel or interrupted
    // runs cannot share files; leftovers are removed first.
    root_ = std::filesystem::temp_directory_path() /
            ("zarn-popovers-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A w×h opaque PNG of one colour, written by Cairo.
  std::string write_png(const std::string& name, int w, int h, double r, double g, double b) {
    const auto path = (root_ / name).string();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    EXPECT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
    return path;
  }
  std::string sized_file(const std::string& name, std::uintmax_t size) {
    const auto path = root_ / name;
    // Writing one byte and then resizing creates a file of exactly size bytes without buffering
    // its contents; a size of 0 yields an empty file.
    std::ofstream(path).put('x');
    std::filesystem::resize_file(path, size);
    return path.string();
  }

  std::filesystem::path root_;
};

TEST_F(TempDir, LoaderReadsPictureFilesByAbsolutePath) {
  const auto png = write_png("shot.png", 24, 16, 1, 0, 0);
  const auto loaded = make_image_loader()(png);
  // The loader returns an encoded image for a picture file rather than pixels, so the test decodes
  // it to check size and colour.
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const auto* bytes = std::get_if<zarn_ui::EncodedImage>(&loaded.value());
  ASSERT_NE(bytes, nullptr);
  auto decoded = zarn_ui::decode_image(*bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width, 24);
  EXPECT_EQ(decoded->height, 16);
  // 0xFFFF0000 is opaque pure red, matching the colour the PNG was written with.
  EXPECT_EQ(decoded->at(5, 5), 0xFFFF0000u);

  // A file of exactly the limit is accepted, so the size check is inclusive.
  const auto limit = sized_file("limit.png", kMaxPictureFileBytes);
  const auto at_limit = read_picture_file(limit);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->size(), kMaxPictureFileBytes);
}

TEST_F(TempDir, LoaderRefusesWhatIsNotASmallRegularFile) {
  const auto fifo = (root_ / "pipe.png").string();
  // Mode 0600 makes the FIFO owner-only; opening one for reading would normally block, so the
  // loader has to refuse it without a blocking open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto png = write_png("rel.png", 2, 2, 0, 0, 1);
  std::filesystem::create_directory(root_ / "dir.png");
  const struct {
    const char* what;
    std::string key;
  } cases[] = {
      {"one byte over 32 MiB", sized_file("big.png", kMaxPictureFileBytes + 1)},
      {"empty", sized_file("empty.png", 0)},
      {"directory", (root_ / "dir.png").string()},
      {"FIFO, without blocking", fifo},
      {"missing", (root_ / "missing.png").string()},
      {"relative path", std::filesystem::relative(png).string()},
  };
  const auto loader = make_image_loader();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto loaded = loader(c.key);
    EXPECT_FALSE(loaded.has_value());
    // Each refusal must carry a non-empty reason, and the check is guarded so a value is never
    // read as an error.
    if (!loaded.has_value()) {
      EXPECT_FALSE(loaded.error().empty());
    }
  }
}

TEST_F(TempDir, PictureRowsShowTheirThumbnailAndOtherFilesAnIcon) {
  const auto png = write_png("red.png", 40, 30, 1, 0, 0);
  std::atomic<int> text_file_asked{0};
  const auto loader = make_image_loader();
  // Wraps the real loader to count requests for the text file, which the rows must never make.
  zarn_ui::ImageStore store([&](const std::string& key) {
    if (key.ends_with(".txt")) ++text_file_asked;
    return loader(key);
  });

  Scene canvas;
  canvas.images = &store;
  canvas.state.attach.open = true;
  canvas.state.attach.files = {{png, "red.png", 100, false},
                               {"/w/notes.txt", "notes.txt", 5, false}};
  // The first draw only requests the thumbnail; block_until_idle waits up to 20 seconds for the
  // load to finish before a second draw paints it.
  canvas.draw();  // starts the load
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(20)));
  ASSERT_EQ(store.get(png).state, zarn_ui::ImageState::Ready);
  canvas.draw();
  const auto rows = canvas.layout().rows;
  ASSERT_EQ(rows.size(), 2u);
  // The thumbnail sits at the row's left; the picture's pure red fills its centre.
  const double mid = rows[0].y0 + rows[0].height() / 2;
  // 8 + 19 in from the row's left edge lands inside the thumbnail area; the red row must show pure
  // red there, while the text row, which draws an icon, must not.
  EXPECT_EQ(canvas.pixel(rows[0].x0 + 8 + 19, mid), 0xFFFF0000u);
  EXPECT_NE(canvas.pixel(rows[1].x0 + 8 + 19, rows[1].y0 + rows[1].height() / 2), 0xFFFF0000u);
  EXPECT_EQ(text_file_asked.load(), 0);
}

}  // namespace
}  // namespace chat::views
