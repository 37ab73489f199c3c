// The calls feature: today's local call handling (joining and leaving voice channels, the local
// mute, deafen, audio-only and share flags published as call state, expanding the call) and the
// call controls. The call state proper will live in src/calls; this feature is where the
// application forwards to it. The media transport stays owned by ChatApp; this feature only
// uses it. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/controls.h"
#include "calls/call_state.h"
#include "media/media_transport.h"

namespace chat::app {

class CallsFeature {
 public:
  explicit CallsFeature(AppContext& app);

  const views::CallViewState& state() const { return state_; }
  views::CallViewState& state() { return state_; }
  std::vector<ControlDecl> controls();
  void set_media(media::MediaTransport* media) { media_ = media; }

  bool in_call() const { return state_.in_call; }
  // Joins the call of a voice channel, leaving any other first (write permission needed).
  void join(const std::string& channel, zarn_ui::FrameCtx& ctx);
  void leave(zarn_ui::FrameCtx& ctx);
  // Escape on an expanded call collapses it; false when it was not expanded.
  bool collapse();
  // Returns and clears whether the floating call surface changed.
  bool take_surface_changed();

  // What the call overlay draws; `doc` reaches calls outside the selected workspace.
  // The local user first, then the other members in read-model order.
  std::vector<calls::RosterEntry> roster(const crdt::Document* doc) const;
  // Who shares a screen: the local user while sharing, else the first member who does.
  std::optional<std::string> presenter(const crdt::Document* doc) const;
  // How many members the document lists for the call.
  std::size_t document_members(const crdt::Document* doc) const;
  // The call status line; none while nothing needs saying.
  std::optional<std::string> status() const { return std::nullopt; }

 private:
  void publish_state(zarn_ui::FrameCtx& ctx);
  void start_call(zarn_ui::FrameCtx& ctx);
  void toggle_expanded();

  AppContext& app_;
  views::CallViewState state_;
  media::MediaTransport* media_ = nullptr;
  bool surface_changed_ = false;
};

}  // namespace chat::app
