/*
 * Declares the sidebar's controls and handles choosing a channel and the press-move-release
 * gesture on channel rows. controls() returns declarations whose lambdas read and change the
 * shared AppContext (selection, inbox mode, the left flap) and hand work to the conversation,
 * thread, composer, calls and menu features. A press on a channel row only records state_.gesture.
 * pointer_moved then follows the pointer, and released either swipe-deletes through the menu
 * feature or routes a tap back through app_.activate to the Channel control. That control's
 * activate calls select_channel for text channels and joins the call for voice ones.
 */
#include "app/sidebar_feature.h"

#include <algorithm>
#include <cmath>

#include "document/entities.h"
#include "document/ids.h"
#include "views/people.h"
#include "views/sidebar.h"

namespace chat::app {

namespace {

using K = views::ControlKind;
using zarn_ui::AccessRole;

// Leftward travel, in pointer-point units, that turns a channel-row release into a delete;
// measured on x alone.
constexpr double kSwipeDeleteTravel = 88;
// Total straight-line travel below which a release counts as a tap; releases between the two
// thresholds do nothing.
constexpr double kClickSlop = 6;

}  // namespace

SidebarFeature::SidebarFeature(AppContext& app, ConversationFeature& conversation,
                               ThreadFeature& thread, ComposerFeature& composer,
                               CallsFeature& calls, MenuFeature& menus)
    : app_(app),
      conversation_(conversation),
      thread_(thread),
      composer_(composer),
      calls_(calls),
      menus_(menus) {}

// Each lambda captures this, so the returned declarations must not outlive the feature.
std::vector<ControlDecl> SidebarFeature::controls() {
  const auto channel_flag = [this](const views::ControlId& id) {
    // An empty id never counts as selected, even while no channel is current.
    return !id.a.empty() && id.a == app_.shell.selection.current_channel;
  };
  const auto channel_menu = [](const views::ControlId& id) {
    return std::optional(MenuTarget{MenuTarget::Kind::Channel, id.a});
  };
  // A press on a channel row starts a gesture and does nothing else; the release decides.
  const auto channel_press = [this](const views::HitRegion& region, zarn_ui::Point p,
                                    const zarn_ui::Event&, zarn_ui::EventCtx&) {
    // Keeps the last matching position; stays 0 when the row's channel is not in the model.
    std::size_t index = 0;
    for (std::size_t i = 0; i < app_.model.channels.size(); ++i) {
      if (app_.model.channels[i].id == region.id.a) index = i;
    }
    // The press point is also the starting current point, so a release with no move measures zero
    // travel.
    state_.gesture = {p, p, region.id.a, index, true};
  };
  return {
      {.kind = K::Inbox,
       .role = AccessRole::Tab,
       .tooltip = true,
       .label =
           [this](const views::ControlId&) {
             // For example, 5 unread gives "Inbox, 5 unread"; 0 gives plain "Inbox".
             const std::uint64_t unread = views::total_unread(app_.model);
             return unread > 0 ? "Inbox, " + std::to_string(unread) + " unread"
                               : std::string("Inbox");
           },
       .flag = [this](const views::ControlId&) { return app_.shell.inbox_mode; },
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx&) {
             app_.shell.inbox_mode = true;
             thread_.close();
           }},
      {.kind = K::CurrentContext,
       .role = AccessRole::Tab,
       .tooltip = true,
       .label =
           [this](const views::ControlId&) {
             const auto* ws =
                 views::find_workspace(app_.model, app_.shell.selection.context_workspace);
             // A missing workspace and an unnamed one both get the generic label.
             if (ws == nullptr || ws->name.empty()) return std::string("Current workspace");
             return ws->name + " channels, current workspace";
           },
       .flag = [this](const views::ControlId&) { return !app_.shell.inbox_mode; },
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx&) {
             auto& sel = app_.shell.selection;
             app_.shell.inbox_mode = false;
             // Already on the context workspace: only inbox mode is left, and the open thread and
             // channel are kept.
             if (sel.selected_workspace == sel.context_workspace) return;
             sel.selected_workspace = sel.context_workspace;
             sel.open_thread.reset();
             sel.current_channel.clear();
             conversation_.jump_to_latest();
           }},
      {.kind = K::Channel,
       .role = AccessRole::ListItem,
       .label = [this](const views::ControlId& id) { return channel_label(id); },
       .flag = channel_flag,
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx& ctx) {
             // Reached both from a direct activation and from a tap ending a row gesture; voice
             // channels join the call instead of becoming current.
             const document::Channel* ch = views::find_channel(app_.model, id.a);
             if (ch == nullptr) return;
             if (ch->voice) {
               calls_.join(std::string(ch->id), ctx);
             } else {
               select_channel(ch->id, ctx);
             }
           },
       .press = channel_press,
       .menu = channel_menu},
      {.kind = K::VoiceChannel,
       .role = AccessRole::ListItem,
       .label = [this](const views::ControlId& id) { return channel_label(id); },
       .flag = channel_flag,
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx& ctx) {
             const document::Channel* ch = views::find_channel(app_.model, id.a);
             if (ch != nullptr) calls_.join(std::string(ch->id), ctx);
           },
       .menu = channel_menu},
      {.kind = K::CategoryToggle,
       .role = AccessRole::Toggle,
       .label =
           [this](const views::ControlId& id) {
             const document::Category* cat = views::find_category(app_.model, id.a);
             // A category that cannot be found reads as expanded, so its label offers "Collapse
             // category".
             const bool collapsed = cat && cat->collapsed;
             return std::string(collapsed ? "Expand " : "Collapse ") +
                    (cat && !cat->name.empty() ? cat->name : std::string("category"));
           },
       .flag =
           [this](const views::ControlId& id) {
             const document::Category* cat = views::find_category(app_.model, id.a);
             return !(cat && cat->collapsed);
           },
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx& ctx) {
             // Read-only shells ignore the toggle, though the label and flag still show the state.
             if (!app_.shell.can_write()) return;
             const document::Category* cat = views::find_category(app_.model, id.a);
             if (cat != nullptr) {
               app_.dispatch(actions::SetCategoryCollapsed{cat->id, !cat->collapsed}, ctx);
             }
           },
       .menu =
           [](const views::ControlId& id) {
             return std::optional(MenuTarget{MenuTarget::Kind::Category, id.a});
           }},
      {.kind = K::AddChannel,
       .role = AccessRole::Button,
       .label = [](const views::ControlId&) { return std::string("Add channel"); },
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx& ctx) {
             if (!app_.shell.can_write()) return;
             // The minted id is kept so the rename below can target the channel just created; the
             // dispatch has to come first so the channel exists.
             std::string channel = document::mint_id("c_");
             app_.dispatch(actions::CreateChannel{id.a, id.b, channel, "new-channel",
                                                  document::ChannelKind::Text},
                           ctx);
             // Opens an inline rename with the placeholder name, letting the user replace
             // "new-channel" at once.
             composer_.start_rename({views::RenameTarget::Kind::Channel, channel}, "new-channel");
           },
       .menu =
           [](const views::ControlId& id) {
             return std::optional(MenuTarget{MenuTarget::Kind::Category, id.b});
           }},
      {.kind = K::AddCategory,
       .role = AccessRole::Button,
       .label = [](const views::ControlId&) { return std::string("Add category"); },
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx& ctx) {
             if (!app_.shell.can_write()) return;
             std::string category = document::mint_id("cat_");
             app_.dispatch(actions::CreateCategory{id.a, category, "New Category"}, ctx);
             composer_.start_rename({views::RenameTarget::Kind::Category, category},
                                    "New Category");
           }},
      {.kind = K::ToggleLeftFlap,
       .role = AccessRole::Button,
       .tooltip = true,
       .label = [](const views::ControlId&) { return std::string("Show conversation navigation"); },
       .activate = [this](const views::ControlId&,
                          zarn_ui::FrameCtx&) { app_.shell.layout.left.toggle(); }},
  };
}

// Builds the spoken label from the model when the channel exists, or from the control id alone
// otherwise. For example, channel "design" with 3 unread in inbox mode becomes prefix + " design,
// from <workspace>, 3 unread".
std::string SidebarFeature::channel_label(const views::ControlId& id) const {
  const document::Channel* ch = views::find_channel(app_.model, id.a);
  // Without a model entry, voice is taken from the control kind, so a VoiceChannel row still gets
  // the voice prefix.
  const bool voice = ch ? ch->voice : id.kind == K::VoiceChannel;
  std::string label = views::channel_prefix(voice) + " " + (ch ? ch->name : id.a);
  if (app_.shell.inbox_mode) {
    const document::Workspace* ws = ch ? views::find_workspace(app_.model, ch->workspace) : nullptr;
    // Only in inbox mode, where channels from several workspaces are listed together; a missing or
    // unnamed workspace falls back to a fixed name.
    label += ", from " + (ws && !ws->name.empty() ? ws->name : std::string("Zarn workspace"));
  }
  if (ch && ch->unread > 0) label += ", " + std::to_string(ch->unread) + " unread";
  return label;
}

// The channel is taken by value, and later checks use this copy, not ch->id, because ch may not
// stay valid after app_.refresh rebuilds the model.
void SidebarFeature::select_channel(std::string channel, zarn_ui::FrameCtx& ctx) {
  const document::Channel* ch = views::find_channel(app_.model, channel);
  if (ch == nullptr) return;
  auto& sel = app_.shell.selection;
  sel.selected_workspace = ch->workspace;
  sel.current_channel = ch->id;
  thread_.close();
  conversation_.jump_to_latest();
  // On a narrow layout the navigation flap is forced hidden so the conversation becomes visible.
  if (app_.shell.layout.flags.narrow) {
    app_.shell.layout.left.override_state = views::Flap::Override::Hidden;
  }
  // The refresh must come before the read-mark check, which counts messages in the rebuilt model
  // and re-reads the selection.
  app_.refresh(ctx);
  const crdt::Document* doc = ctx.document();
  // No mark is written without a document, when the view is not following the newest message, or
  // when the refresh left a different channel current.
  if (doc == nullptr || !conversation_.state().follow_latest || sel.current_channel != channel) {
    return;
  }
  const auto& messages = app_.model.messages;
  // Counts only messages with no parent, so thread replies do not raise the read mark.
  const auto top_level = static_cast<std::int64_t>(std::count_if(
      messages.begin(), messages.end(), [](const auto& m) { return !m.parent.has_value(); }));
  const std::string& me = app_.shell.local.id;
  // Only raises the mark. For example, 12 top-level messages against a mark of 9 dispatches
  // MarkRead to 12, while a mark of 12 dispatches nothing.
  if (document::read_mark(*doc, me, channel) < top_level) {
    app_.dispatch(actions::MarkRead{channel, me, top_level}, ctx);
  }
}

// Returns false when no row press is in progress, so other handlers can take the move.
bool SidebarFeature::pointer_moved(zarn_ui::Point p) {
  if (!state_.gesture.active) return false;
  state_.gesture.current = p;
  return true;
}

// Clears active before acting, so a delete or activation that re-enters the feature sees no
// gesture running.
bool SidebarFeature::released(zarn_ui::Point p, zarn_ui::FrameCtx& ctx) {
  auto& gesture = state_.gesture;
  if (!gesture.active) return false;
  gesture.current = p;
  gesture.active = false;
  // Positive only for leftward travel. For example, a press at x=300 released at x=200 gives 100,
  // which meets 88 and deletes.
  const double leftward = gesture.press.x - gesture.current.x;
  const double moved =
      std::hypot(gesture.current.x - gesture.press.x, gesture.current.y - gesture.press.y);
  // The swipe test comes first, so a long leftward drag never also counts as a tap.
  if (leftward >= kSwipeDeleteTravel) {
    menus_.swipe_delete(gesture.channel, ctx);
  } else if (moved < kClickSlop) {
    app_.activate(views::ControlId::of(K::Channel, gesture.channel), ctx);
  }
  return true;
}

}  // namespace chat::app
