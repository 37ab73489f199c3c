#include "app/calls_feature.h"

#include <utility>

#include "calls/call_members.h"
#include "document/ids.h"

namespace chat::app {

namespace {
using K = views::ControlKind;
using zarn_ui::AccessRole;

}  // namespace

CallsFeature::CallsFeature(AppContext& app) : app_(app) {}

std::vector<ControlDecl> CallsFeature::controls() {
  // A write-permitted toggle of one call flag, published to the call.
  const auto toggle = [this](void (*flip)(views::CallViewState&)) {
    return [this, flip](const views::ControlId&, zarn_ui::FrameCtx& ctx) {
      if (!app_.shell.can_write()) return;
      flip(state_);
      publish_state(ctx);
    };
  };
  return {
      {.kind = K::StartCall,
       .role = AccessRole::Button,
       .label = fixed_label("Start or open call"),
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) {
             if (app_.shell.can_write()) start_call(ctx);
           }},
      {.kind = K::CallParticipantsToggle,
       .role = AccessRole::Toggle,
       .label = fixed_label("Show call participants"),
       .flag = [this](const views::ControlId&) { return state_.participants_shown; },
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx&) {
             state_.participants_shown = !state_.participants_shown;
           }},
      {.kind = K::CallMute,
       .role = AccessRole::Toggle,
       .label = fixed_label("Mute microphone"),
       .flag = [this](const views::ControlId&) { return state_.muted; },
       .activate = toggle([](views::CallViewState& c) {
         c.muted = !c.muted;
         if (!c.muted) c.deafened = false;
       })},
      {.kind = K::CallDeafen,
       .role = AccessRole::Toggle,
       .label = fixed_label("Deafen call audio"),
       .flag = [this](const views::ControlId&) { return state_.deafened; },
       .activate = toggle([](views::CallViewState& c) {
         c.deafened = !c.deafened;
         if (c.deafened) c.muted = true;
       })},
      {.kind = K::CallAudioOnly,
       .role = AccessRole::Toggle,
       .label = fixed_label("Turn camera off"),
       .flag = [this](const views::ControlId&) { return state_.audio_only; },
       .activate = toggle([](views::CallViewState& c) { c.audio_only = !c.audio_only; })},
      {.kind = K::CallShareScreen,
       .role = AccessRole::Toggle,
       .label = fixed_label("Share screen"),
       .flag = [this](const views::ControlId&) { return state_.sharing; },
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) {
             if (state_.in_call && state_.sharing) {
               state_.sharing = false;
               app_.dispatch(actions::SetScreenShare{state_.channel, app_.shell.local.id, false},
                             ctx);
               surface_changed_ = true;
             }
             // Starting a share needs the screen-capture request, which is not wired in yet.
           }},
      {.kind = K::CallExpand,
       .role = AccessRole::Button,
       .label = fixed_label("Expand or restore call"),
       .flag = [this](const views::ControlId&) { return state_.expanded; },
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx&) { toggle_expanded(); }},
      {.kind = K::CallLeave,
       .role = AccessRole::Button,
       .label = fixed_label("Leave call"),
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) {
             if (state_.in_call) leave(ctx);
           }},
  };
}

void CallsFeature::join(const std::string& channel, zarn_ui::FrameCtx& ctx) {
  if (!app_.shell.can_write()) return;
  const std::string& me = app_.shell.local.id;
  if (state_.in_call && state_.channel != channel) {
    app_.dispatch(actions::LeaveCall{state_.channel, me}, ctx);
  }
  state_.in_call = true;
  state_.channel = channel;
  state_.expanded = false;
  state_.deafened = false;
  state_.sharing = false;
  app_.dispatch(actions::JoinCall{channel, me}, ctx);
  if (media_ != nullptr) {
    app_.dispatch(actions::SetCallTicket{channel, me, media_->ticket()}, ctx);
    media_->publish(media::MediaKind::Microphone);
  }
  publish_state(ctx);
  surface_changed_ = true;
}

void CallsFeature::leave(zarn_ui::FrameCtx& ctx) {
  app_.dispatch(actions::LeaveCall{state_.channel, app_.shell.local.id}, ctx);
  if (media_ != nullptr) media_->unpublish(media::MediaKind::Microphone);
  state_.in_call = false;
  state_.expanded = false;
  state_.sharing = false;
  surface_changed_ = true;
}

bool CallsFeature::collapse() {
  if (!state_.in_call || !state_.expanded) return false;
  state_.expanded = false;
  surface_changed_ = true;
  return true;
}

bool CallsFeature::take_surface_changed() {
  return std::exchange(surface_changed_, false);
}

void CallsFeature::publish_state(zarn_ui::FrameCtx& ctx) {
  if (!state_.in_call) return;
  app_.dispatch(actions::SetCallState{state_.channel, app_.shell.local.id, !state_.muted,
                                      state_.muted, state_.deafened, state_.audio_only},
                ctx);
}

void CallsFeature::toggle_expanded() {
  state_.expanded = !state_.expanded;
  surface_changed_ = true;
}

void CallsFeature::start_call(zarn_ui::FrameCtx& ctx) {
  if (state_.in_call) {
    toggle_expanded();
    return;
  }
  const std::string ws = app_.shell.selection.selected_workspace;
  for (const auto& ch : app_.model.channels) {
    if (ch.workspace == ws && ch.voice && !ch.archived) {
      join(std::string(ch.id), ctx);
      return;
    }
  }
  // No voice channel yet: make one in the workspace's last category, where voice rooms live.
  std::string category;
  for (const auto& cat : app_.model.categories) {
    if (cat.workspace == ws) category = cat.id;
  }
  const std::string channel = document::mint_id("c_");
  app_.dispatch(
      actions::CreateChannel{ws, category, channel, "Voice", document::ChannelKind::Voice}, ctx);
  join(channel, ctx);
}

// ---- What the call overlay draws.

namespace {
std::vector<document::CallMember> members_of(const AppContext& app, const crdt::Document* doc,
                                             const std::string& channel) {
  if (doc != nullptr) return calls::call_members_of(app.model, *doc, channel);
  for (const auto& call : app.model.calls) {
    if (call.channel == channel) return call.members;
  }
  return {};
}
}  // namespace

std::vector<calls::RosterEntry> CallsFeature::roster(const crdt::Document* doc) const {
  const std::string& me = app_.shell.local.id;
  std::vector<calls::RosterEntry> out;
  out.push_back({me, !state_.muted, state_.muted, state_.audio_only, state_.sharing});
  if (!state_.in_call) return out;
  for (const auto& m : members_of(app_, doc, state_.channel)) {
    if (app_.shell.is_self(m.user)) continue;
    out.push_back({m.user, m.talking && !m.muted, m.muted, m.audio_only, m.sharing});
  }
  return out;
}

std::optional<std::string> CallsFeature::presenter(const crdt::Document* doc) const {
  if (state_.sharing) return app_.shell.local.id;
  if (!state_.in_call) return std::nullopt;
  for (const auto& m : members_of(app_, doc, state_.channel)) {
    if (m.sharing && !app_.shell.is_self(m.user)) return m.user;
  }
  return std::nullopt;
}

std::size_t CallsFeature::document_members(const crdt::Document* doc) const {
  return state_.in_call ? members_of(app_, doc, state_.channel).size() : 0;
}

}  // namespace chat::app
