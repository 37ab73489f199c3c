/*
 * Renders one widget frame off screen into a Cairo ARGB32 image surface and saves it. create
 * checks the size and builds a heap State that holds the theme, the surface, a text renderer, the
 * presence and a ShotHost whose clocks are read once, so every call in the frame sees the same
 * instant. Callers run sync, then layout, then draw, and optionally draw_floating_surfaces; each
 * builds a FrameCtx over that same host. The draws record the widget's accessibility tree, which
 * write_a11y saves next to the PNG from write_png. Layout works in logical units, which are the
 * pixel size divided by the scale.
 */
#include "platform/zarn_ui/shot_frame.h"

#include <cmath>
#include <system_error>

#include "platform/zarn_ui/painter.h"

namespace zarn_ui::launch {

namespace {

// The frame's host: fixed clocks (one instant per frame keeps animations settled and shots
// reproducible), an in-memory clipboard, and the lent document host.
class ShotHost : public HostServices {
 public:
  // Set by each sync call, either to the lent host or to null for the one-argument sync. Layout
  // and draw reuse whatever the last sync left here.
  DocumentHost* doc_host = nullptr;
  double scale = 1;
  // Read once when the host is built and never advanced, so now() returns the same instant for the
  // frame's whole life.
  std::chrono::steady_clock::time_point time = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
  const Theme* theme_ptr = nullptr;
  std::string clipboard;

  DocumentHost* document_host() override { return doc_host; }
  double text_scale() const override { return scale; }
  std::chrono::steady_clock::time_point now() const override { return time; }
  std::chrono::system_clock::time_point wall_now() const override { return wall; }
  // Points at State::theme, which create sets before any FrameCtx is made.
  const Theme& theme() const override { return *theme_ptr; }
  void request_redraw() override {}
  std::string clipboard_text() override { return clipboard; }
  void set_clipboard_text(std::string_view text) override { clipboard = std::string(text); }
};

}  // namespace

// Kept behind one pointer so ShotFrame moves cheaply, and so host.theme_ptr, which points into
// this block, stays valid after the frame is moved.
struct ShotFrame::State {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Theme theme;
  cairo_surface_t* surface = nullptr;
  TextRenderer text;
  PresenceCtx presence;
  ShotHost host;
  AccessNode tree;

  // Also runs when create fails after allocating, so a surface left in an error state is released
  // too.
  ~State() {
    if (surface) cairo_surface_destroy(surface);
  }

  double scale() const { return host.scale; }
};

zarn::Result<ShotFrame> ShotFrame::create(std::uint32_t width, std::uint32_t height, Theme theme) {
  if (width == 0 || height == 0) {
    return zarn::make_error("shot frame size must be positive, got " + std::to_string(width) + "x" +
                            std::to_string(height));
  }
  // kMaxSide also keeps the static_cast<int> calls below within range.
  if (width > kMaxSide || height > kMaxSide) {
    return zarn::make_error("shot frame size " + std::to_string(width) + "x" +
                            std::to_string(height) + " exceeds " + std::to_string(kMaxSide) +
                            " pixels per side");
  }
  auto s = std::make_unique<State>();
  s->width = width;
  s->height = height;
  s->theme = std::move(theme);
  // A scale below one or a non-finite scale is replaced: a theme scale of 0.5 or NaN gives 1.0,
  // while 2.0 stays 2.0.
  s->host.scale = std::isfinite(s->theme.scale) ? std::max(1.0, s->theme.scale) : 1.0;
  s->host.theme_ptr = &s->theme;
  s->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                          static_cast<int>(height));
  // Cairo reports an allocation failure through the surface status rather than a null pointer; the
  // State destructor still destroys that surface.
  if (cairo_surface_status(s->surface) != CAIRO_STATUS_SUCCESS) {
    return zarn::make_error(std::string("cannot allocate shot frame: ") +
                            cairo_status_to_string(cairo_surface_status(s->surface)));
  }
  return ShotFrame(std::move(s));
}

ShotFrame::ShotFrame(std::unique_ptr<State> state) : s_(std::move(state)) {}
ShotFrame::ShotFrame(ShotFrame&&) noexcept = default;
ShotFrame& ShotFrame::operator=(ShotFrame&&) noexcept = default;
ShotFrame::~ShotFrame() = default;

void ShotFrame::set_presence(PresenceCtx presence) {
  s_->presence = std::move(presence);
}

void ShotFrame::set_wall_clock(std::chrono::system_clock::time_point wall) {
  s_->host.wall = wall;
}

void ShotFrame::sync(Widget& widget, DocumentHost& host) {
  s_->host.doc_host = &host;
  FrameCtx ctx(s_->host);
  widget.sync(ctx);
}

void ShotFrame::sync(Widget& widget) {
  // Clears any host lent by an earlier sync, so later layout and draw calls see none.
  s_->host.doc_host = nullptr;
  FrameCtx ctx(s_->host);
  widget.sync(ctx);
}

LayoutResult ShotFrame::layout(Widget& widget) {
  // For an 800x600 frame at scale 2 this is 400x300, the tight constraint the widget must fill.
  Size logical = logical_size();
  FrameCtx ctx(s_->host);
  Size got = widget.build_layout(Constraints::tight(logical), ctx);
  // Checked before apply_layout so a NaN, infinite or negative size never reaches placement. A
  // finite, non-negative size is accepted, and the widget is still placed over the whole frame.
  if (!std::isfinite(got.width) || !std::isfinite(got.height) || got.width < 0 || got.height < 0) {
    return WidgetLayoutError("widget layout failed: unusable size " + std::to_string(got.width) +
                             "x" + std::to_string(got.height) + " for a " +
                             std::to_string(logical.width) + "x" + std::to_string(logical.height) +
                             " frame");
  }
  widget.apply_layout(Rect{0, 0, logical.width, logical.height}, ctx);
  return {};
}

void ShotFrame::draw(Widget& widget) {
  cairo_t* cr = cairo_create(s_->surface);
  {
    Painter painter(cr, s_->scale(), s_->text);
    painter.clear(s_->theme.surface_base);
    FrameCtx ctx(s_->host);
    widget.draw_with_presence(painter, ctx, s_->presence);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s_->surface);
  // Taken after painting, so the tree matches what this draw just put on the surface.
  s_->tree = widget.accessibility();
}

void ShotFrame::draw_floating_surfaces(Widget& widget) {
  cairo_t* cr = cairo_create(s_->surface);
  {
    Painter painter(cr, s_->scale(), s_->text);
    FrameCtx ctx(s_->host);
    widget.draw_floating_surfaces(painter, ctx);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s_->surface);
  // Floating surfaces may add controls of their own; the tree describes the whole frame.
  s_->tree = widget.accessibility();
}

zarn::Result<void> ShotFrame::write_png(const std::filesystem::path& path) const {
  // An empty path would become a bare .tmp file name, so it is refused first.
  if (path.empty()) return zarn::make_error("empty screenshot path");
  // Write beside the target and rename, so a failed write never leaves a truncated PNG.
  std::filesystem::path tmp = path;
  // For out.png the temporary file is out.png.tmp, in the same directory as the target.
  tmp += ".tmp";
  cairo_status_t st = cairo_surface_write_to_png(s_->surface, tmp.c_str());
  if (st != CAIRO_STATUS_SUCCESS) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return zarn::make_error("cannot write " + path.string() + ": " + cairo_status_to_string(st));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  // When the rename fails, the temporary file is removed so no stray file stays behind.
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return zarn::make_error("cannot write " + path.string() + ": " + ec.message());
  }
  return zarn::ok();
}

zarn::Result<void> ShotFrame::write_a11y(const std::filesystem::path& path) const {
  return write_access_json(path, s_->tree, logical_size());
}

const AccessNode& ShotFrame::last_access_tree() const {
  return s_->tree;
}
std::uint32_t ShotFrame::width() const {
  return s_->width;
}
std::uint32_t ShotFrame::height() const {
  return s_->height;
}

Size ShotFrame::logical_size() const {
  // Divides by the clamped scale, which is at least 1, so the logical size never exceeds the pixel
  // size.
  return {s_->width / s_->scale(), s_->height / s_->scale()};
}

const Theme& ShotFrame::theme() const {
  return s_->theme;
}
cairo_surface_t* ShotFrame::surface() const {
  return s_->surface;
}
TextRenderer& ShotFrame::text_renderer() {
  return s_->text;
}

}  // namespace zarn_ui::launch
