// The palette feature: the command palette over the chat's resources and search, opened with
// Ctrl+K or the search field at the top of the sidebar. While open it takes every key, text
// and pointer event and is drawn over everything; what it runs goes through the application's
// own action host operations, so the palette, the socket and the views meet one set of rules.
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/controls.h"
#include "platform/zarn_ui/palette.h"
#include "platform/zarn_ui/widget.h"

namespace chat::app {

class PaletteFeature {
 public:
  // `root` is the application the palette acts on.
  PaletteFeature(AppContext& app, zarn_ui::Widget& root) : app_(app), root_(root) {}

  std::vector<ControlDecl> controls();
  const zarn_ui::Palette& palette() const { return palette_; }
  bool is_open() const { return palette_.is_open(); }
  void open(zarn_ui::FrameCtx& ctx);
  void close() { palette_.close(); }

  // Open: takes keys, text and pointer (true when taken). Closed: Ctrl+K opens it.
  bool route(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx);
  // Automation on the palette's nodes; it runs at the next sync, which lends the document.
  // False when the palette is closed or the id is not one of its nodes.
  bool perform_semantic_action(std::string_view id, const zarn_ui::SemanticAction& action);
  void run_pending(zarn_ui::FrameCtx& ctx);

  void draw(zarn_ui::Painter& painter, const zarn_ui::Rect& bounds, const zarn_ui::Theme& theme);
  std::optional<zarn_ui::AccessNode> accessibility() const;

 private:
  AppContext& app_;
  zarn_ui::Widget& root_;
  zarn_ui::Palette palette_;
  std::vector<std::pair<std::string, zarn_ui::SemanticAction>> pending_;
};

}  // namespace chat::app
