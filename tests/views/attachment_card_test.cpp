/*
 * Tests the helpers behind attachment cards: the access check on blob references, how references
 * become image-store keys, card sizing, subtitle and placeholder text, the image loader, and the
 * painting of cards on a canvas. StoreFixture installs a file-backed blob store as the
 * process-wide store for one test, in a folder of its own, and uninstalls it afterwards.
 * CardCanvas clears an ARGB32 surface to transparent before every draw, so any nonzero pixel was
 * painted by that draw. The fixtures hold the only state the tests share.
 */
#include "views/attachment_card.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "views/view_records.h"

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/strata/fs_blob_store.h"
#include "platform/zarn_ui/image_store.h"
#include "views/image_loader.h"

namespace chat::views {
namespace {

using document::FileAttachment;
using document::ImageAttachment;
using document::VideoAttachment;

// Exactly 64 lowercase hex digits, the shape the first case table accepts as a stored reference.
const std::string kHex64 = std::string(64, 'a');

// The cases show that a reference passes only with read permission, and only if it is exactly 64
// hex digits of either case or exactly one of the two demo constants. A length of 63 or 65, a
// non-hex character, a trailing space, another scheme, a path or an empty string is refused even
// with permission.
TEST(AttachmentAccess, OnlyWellFormedReferencesReachThePermission) {
  const struct {
    std::string blob;
    bool can_read;
    bool allowed;
  } cases[] = {
      {kHex64, true, true},
      {std::string(32, 'A') + std::string(32, '9'), true, true},
      {"0123456789abcdefABCDEF" + std::string(42, 'f'), true, true},
      {kHex64, false, false},
      {std::string(63, 'a'), true, false},
      {std::string(65, 'a'), true, false},
      {std::string(63, 'a') + "g", true, false},
      {std::string(kDemoCallGrid), true, true},
      {std::string(kDemoSharedShot), true, true},
      {std::string(kDemoCallGrid), false, false},
      {"zarn-demo://other", true, false},
      {std::string(kDemoCallGrid) + " ", true, false},
      {"demo:design-review.mp4", true, false},
      {"/var/workspace/a.png", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    // Tags each case with its reference and permission; the empty reference shows up as just "
    // read".
    SCOPED_TRACE(c.blob + (c.can_read ? " read" : " no-read"));
    EXPECT_EQ(attachment_access_allowed(c.blob, c.can_read), c.allowed);
  }
}

TEST(AttachmentKeys, DemoKeysStayAndStoredIdsGetTheBlobScheme) {
  EXPECT_EQ(image_key(kDemoCallGrid), "zarn-demo://call-grid");
  EXPECT_EQ(image_key(kDemoSharedShot), "zarn-demo://shared-shot");
  EXPECT_EQ(image_key(kHex64), "zarn-blob://" + kHex64);
  EXPECT_EQ(image_key("demo:clip.mp4"), "zarn-blob://demo:clip.mp4");
}

// Worked from the table: a 4000×1000 picture in 600 is capped at 380 wide, so 380×95. A 1000×4000
// one is capped at 210 tall, so 52.5×210. Zero sides count as 1, giving 210×210. Videos without
// both sides fall back to 16:9, so 373.333×210, or 320×180 in a 320 column. Files are min(360,
// available) wide and 58 tall, and 58×1.5 = 87 when denied at scale 1.5. A negative width clamps
// to 0.
TEST(AttachmentCardSize, FollowsTheKindTable) {
  const struct {
    const char* what;
    document::Attachment attachment;
    double available;
    double scale;
    bool allowed;
    double width;
    double height;
  } cases[] = {
      {"wide picture", ImageAttachment{"a", kHex64, 4000, 1000}, 600, 1, true, 380, 95},
      {"tall picture", ImageAttachment{"a", kHex64, 1000, 4000}, 600, 1, true, 52.5, 210},
      {"narrow column", ImageAttachment{"a", kHex64, 400, 200}, 200, 1, true, 200, 100},
      {"zero dimensions as 1", ImageAttachment{"a", kHex64, 0, 0}, 600, 1, true, 210, 210},
      {"denied picture keeps its size", ImageAttachment{"a", "x", 4000, 1000}, 600, 2, false, 380,
       95},
      {"video with size", VideoAttachment{"v", kHex64, 1920, 1080, 5}, 600, 1, true, 373.333, 210},
      {"video 16:9 fits", VideoAttachment{"v", kHex64, 0, 0, 5}, 320, 1, true, 320, 180},
      {"video without size", VideoAttachment{"v", kHex64, 0, 0, 5}, 600, 1, true, 373.333, 210},
      {"video with one side", VideoAttachment{"v", kHex64, 640, 0, 5}, 600, 1, true, 373.333, 210},
      {"file", FileAttachment{"f", kHex64, 10}, 600, 1.5, true, 360, 58},
      {"file in a narrow column", FileAttachment{"f", kHex64, 10}, 300, 1, true, 300, 58},
      {"denied file grows with scale", FileAttachment{"f", "demo:f", 10}, 600, 1.5, false, 360, 87},
      {"negative width", FileAttachment{"f", kHex64, 10}, -20, 1, true, 0, 58},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto size = attachment_card_size(c.attachment, c.available, c.scale, c.allowed);
    EXPECT_NEAR(size.width, c.width, 0.001);
    EXPECT_NEAR(size.height, c.height, 0.001);
  }
}

TEST(AttachmentCardText, SubtitlesOfFilesAndVideos) {
  const struct {
    const char* name;
    std::uint64_t size;
    const char* line;
  } files[] = {
      {"notes", 2048, "2.0 KB"},
      {"report.pdf", 1536, "PDF · 1.5 KB"},
      {"archive.tar.gz", 10, "GZ · 10 B"},
      {"Design.Sketch", 0, "SKETCH · 0 B"},
      {".bashrc", 12, "12 B"},
      {"draft.", 12, "12 B"},
      {"dir.v2/readme", 12, "12 B"},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_card_subtitle(c.name, c.size), c.line);
  }
  // A video shows its dimensions only when both are nonzero; 3 << 20 bytes print as 3.0 MB.
  EXPECT_EQ(video_card_subtitle(0, 0, 3 << 20), "video · 3.0 MB");
  EXPECT_EQ(video_card_subtitle(1280, 0, 100), "video · 100 B");
  EXPECT_EQ(video_card_subtitle(1280, 720, 100), "1280×720 · 100 B");
}

// A content store in a fresh folder, installed for the test and removed afterwards.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests out of each other's
    // folders.
    root_ = std::filesystem::temp_directory_path() /
            ("zarn-card-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left under the same name before the store starts.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // Uninstalls the global store before its folder goes, so a later test, such as
    // LoaderWithoutAStoreFindsNothing, sees no store.
    strata::blobstore::set_store(nullptr);
    std::filesystem::remove_all(root_);
  }
  // Builds the store over root_ with the given bookkeeping and makes it the process-wide store;
  // the returned pointer lets the test put bytes in.
  std::shared_ptr<strata::blobstore::FsBlobStore> install(
      strata::blobstore::FsBlobStore::Bookkeeping book = {}) {
    auto store = std::make_shared<strata::blobstore::FsBlobStore>(root_, 1 << 20, 8 << 20, 100,
                                                                  1000, std::move(book));
    strata::blobstore::set_store(store);
    return store;
  }
  std::filesystem::path root_;
};

TEST_F(StoreFixture, PlaceholderTextFollowsTheStoreState) {
  const std::string absent = std::string(64, 'b');
  const std::string writing = std::string(64, 'c');
  strata::blobstore::FsBlobStore::Bookkeeping book;
  // Marks a blob as being written through bookkeeping alone, with no bytes on disk.
  book.writing[writing] = 1;
  auto store = install(std::move(book));
  const strata::blobstore::Bytes bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  // The bytes are not an image; status text depends only on whether the blob is stored, not on
  // decoding it.
  auto stored = store->put(bytes);
  ASSERT_TRUE(stored.has_value()) << stored.error();

  const struct {
    std::string blob;
    bool failed;
    const char* text;
  } cases[] = {
      {std::string(kDemoCallGrid), false, "Loading image…"},
      {*stored, false, "Decoding image…"},
      {writing, false, "Loading shared image…"},
      {absent, false, "Shared image unavailable"},
      // Stored bytes that the decoder refused stay unavailable rather than "decoding" forever.
      {*stored, true, "Shared image unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(image_status_text(c.blob, c.failed), c.text);
  }
}

TEST_F(StoreFixture, LoaderDrawsDemoPicturesAndReadsStoredBytes) {
  auto store = install();
  // Arbitrary bytes: a stored blob comes back still encoded, so no decoder runs on them here.
  const strata::blobstore::Bytes bytes{1, 2, 3, 4, 5, 250};
  auto id = store->put(bytes);
  ASSERT_TRUE(id.has_value()) << id.error();
  const auto loader = make_image_loader();

  const struct {
    std::string key;
    int width;
    int height;
  } demos[] = {{"zarn-demo://call-grid", 640, 360}, {"zarn-demo://shared-shot", 620, 400}};
  for (const auto& d : demos) {
    SCOPED_TRACE(d.key);
    auto loaded = loader(d.key);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const auto* image = std::get_if<zarn_ui::Image>(&loaded.value());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, d.width);
    EXPECT_EQ(image->height, d.height);
    EXPECT_TRUE(zarn_ui::validate_image(*image).has_value());
    // Opaque everywhere (a drawn frame, not a transparent buffer) and not one flat colour.
    EXPECT_EQ(image->at(0, 0) >> 24, 0xFFu);
    // The top byte is alpha in cairo's ARGB32 layout, so 0xFF at both corners means opaque.
    EXPECT_EQ(image->at(d.width - 1, d.height - 1) >> 24, 0xFFu);
    // A quarter-way point differing from the corner rules out a single flat fill.
    EXPECT_NE(image->at(d.width / 4, d.height / 4), image->at(0, 0));
  }

  auto blob = loader("zarn-blob://" + *id);
  ASSERT_TRUE(blob.has_value()) << blob.error();
  const auto* encoded = std::get_if<zarn_ui::EncodedImage>(&blob.value());
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(*encoded, bytes);

  // Each key here is refused: a well-formed id that was never stored, an empty id, a traversal
  // path, an unknown demo name, a bare path, a stored id without its scheme, and an empty key.
  for (const std::string& key :
       {"zarn-blob://" + std::string(64, 'd'), std::string("zarn-blob://"),
        std::string("zarn-blob://../../etc/passwd"), std::string("zarn-demo://nothing"),
        std::string("/var/workspace/photo.png"), *id, std::string()}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(loader(key).has_value());
  }
}

TEST_F(StoreFixture, LoaderWithoutAStoreFindsNothing) {
  // StoreFixture::SetUp installs nothing, so no store is set when this runs.
  EXPECT_FALSE(make_image_loader()("zarn-blob://" + kHex64).has_value());
}

// Draws cards onto a canvas filled with a sentinel colour.
class CardCanvas : public ::testing::Test {
 protected:
  // Large enough for every card drawn here, e.g. origin 40 plus a width of 380 is 420, well inside
  // 640.
  static constexpr int kW = 640;
  static constexpr int kH = 320;

  void SetUp() override {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cr_ = cairo_create(surface_);
  }
  void TearDown() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  zarn_ui::Size draw(const document::Attachment& a, zarn_ui::Point origin, double available,
                     zarn_ui::ImageStore* images = nullptr) {
    cairo_save(cr_);
    // SOURCE with transparent black replaces every pixel with 0 instead of blending; save/restore
    // keeps that operator out of the card drawing.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, 0, 0, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    zarn_ui::Painter painter(cr_, 1, text_);
    // The frame is built fresh from state_ for each draw, with an optional image store; nullptr
    // draws placeholders.
    ViewFrame frame = state_.frame(painter, theme_, model_, images);
    const auto size = draw_attachment_card(frame, a, origin, available);
    cairo_surface_flush(surface_);
    // Copied after drawing so the test can check which hit regions the card registered.
    regions_ = state_.out.regions;
    return size;
  }
  std::uint32_t pixel(int x, int y) const {
    const auto* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    // Rows may be padded, so the row is found through the stride, not kW × 4.
    return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
  }
  // Whether anything was painted on a pixel that does not touch `r`.
  bool painted_outside(const zarn_ui::Rect& r) const {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // A pixel counts as inside when its unit square overlaps r. For example, a card ending at
        // 413.333 keeps pixel 413, where its antialiased edge lands.
        if (x + 1 > r.x0 && x < r.x1 && y + 1 > r.y0 && y < r.y1) continue;
        if (pixel(x, y) != 0) return true;
      }
    }
    return false;
  }

  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  zarn_ui::TextRenderer text_;
  zarn_ui::Theme theme_ = zarn_ui::Theme::dark();
  document::ReadModel model_;
  ViewRecords state_;
  std::vector<HitRegion> regions_;
};

// For each card: positive width, no paint outside its own rectangle, paint at its centre, and no
// hit regions.
TEST_F(CardCanvas, CardsStayInsideTheirSizeAndRegisterNothing) {
  const std::string long_name(200, 'n');
  const struct {
    const char* what;
    document::Attachment attachment;
    double available;
    bool can_read;
  } cases[] = {
      {"picture placeholder", ImageAttachment{long_name, kHex64, 1200, 800}, 600, true},
      {"tall picture", ImageAttachment{"p.png", kHex64, 100, 4000}, 600, true},
      {"video", VideoAttachment{long_name, kHex64, 0, 0, 123456}, 600, true},
      {"small video", VideoAttachment{"v", kHex64, 0, 0, 1}, 90, true},
      {"file", FileAttachment{long_name + ".pdf", kHex64, 99}, 600, true},
      {"denied file", FileAttachment{long_name, "demo:f", 99}, 600, true},
      {"denied video", VideoAttachment{long_name, "demo:v", 0, 0, 1}, 600, true},
      {"unreadable picture", ImageAttachment{"p", kHex64, 400, 300}, 600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Switches between all and no permissions, so one reference can be drawn both readable and
    // unreadable.
    state_.shell.presence.permissions =
        c.can_read ? zarn_ui::PermissionContext::permissive() : zarn_ui::PermissionContext::none();
    const zarn_ui::Point origin{40, 30};
    const auto size = draw(c.attachment, origin, c.available);
    EXPECT_GT(size.width, 0);
    const auto card = zarn_ui::Rect::from_xywh(origin.x, origin.y, size.width, size.height);
    EXPECT_FALSE(painted_outside(card));
    EXPECT_NE(pixel(static_cast<int>(card.center().x), static_cast<int>(card.center().y)), 0u);
    EXPECT_TRUE(regions_.empty());
  }
}

TEST_F(CardCanvas, ReadyDemoPictureIsPaintedInsteadOfThePlaceholder) {
  zarn_ui::ImageStore store(make_image_loader());
  const ImageAttachment grid{"call.png", std::string(kDemoCallGrid), 640, 360};
  // get starts loading and first reports Loading; block_until_idle waits up to 20 s for the loader
  // to finish.
  ASSERT_EQ(store.get(std::string(kDemoCallGrid)).state, zarn_ui::ImageState::Loading);
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(20)));
  ASSERT_EQ(store.get(std::string(kDemoCallGrid)).state, zarn_ui::ImageState::Ready);

  const zarn_ui::Point origin{10, 10};
  // Drawn without a store first, so the placeholder shows; 640×360 scaled to a height of 210 gives
  // a width of 210 × 640 / 360 = 373.333.
  const auto size = draw(grid, origin, 600, nullptr);
  EXPECT_NEAR(size.width, 373.333, 0.001);
  EXPECT_NEAR(size.height, 210, 0.001);
  // Sample a row above the caption strip, across the card.
  std::vector<std::uint32_t> placeholder;
  // Row 60 lies inside the card, which spans y 10 to 220; x from 30 to 369 in steps of 17 gives 20
  // samples across its width.
  for (int x = 30; x < 370; x += 17) placeholder.push_back(pixel(x, 60));
  draw(grid, origin, 600, &store);
  std::vector<std::uint32_t> picture;
  for (int x = 30; x < 370; x += 17) picture.push_back(pixel(x, 60));
  EXPECT_NE(placeholder, picture);
  // The placeholder is one flat card colour along that row; the picture is not.
  EXPECT_EQ(std::count(placeholder.begin(), placeholder.end(), placeholder.front()),
            static_cast<std::ptrdiff_t>(placeholder.size()));
  EXPECT_LT(std::count(picture.begin(), picture.end(), picture.front()),
            static_cast<std::ptrdiff_t>(picture.size()));
}

}  // namespace
}  // namespace chat::views
