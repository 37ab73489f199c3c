/*
 * Builds the chat's context menus and carries out the item a person picks. open turns a target
 * into item codes, fills menu_ from the kItems table and remembers the target in target_. route
 * hands events to the open menu and runs a pointer or key choice at once. Accessibility choices
 * are queued in pending_ and run at run_pending. Every choice passes through choose, which checks
 * the write permission, then carry_out, which looks the target up in the model, dispatches chat
 * actions or starts a rename or edit, and finally refreshes the app.
 */
#include "app/menu_feature.h"

#include <array>
#include <variant>

#include "document/ids.h"
#include "platform/base/overloaded.h"
#include "views/people.h"

namespace chat::app {

namespace {

// Each code is both the index of its entry in kItems and the id given to its menu item, so the
// values must stay 0..12 with no gaps.
enum MenuCode : std::uint32_t {
  kRename = 0,
  kDelete = 1,
  kMoveUp = 2,
  kMoveDown = 3,
  kNewTextChannel = 4,
  kNewVoiceChannel = 5,
  kNewCategory = 6,
  kCollapseExpand = 7,
  kArchive = 8,
  kEditMessage = 9,
  kPin = 10,
  kDeleteMessage = 11,
  kInvitePeople = 12,
};

struct ItemLook {
  const char* label;
  bool destructive;
  std::uint16_t icon;
};

// Entry i describes code i, so kItems[kPin] is the "Pin / unpin" look; a new code needs its entry
// at the matching position.
constexpr std::array<ItemLook, 13> kItems{{
    {"Rename", false, 49},
    {"Delete", true, 78},
    {"Move up", false, 15},
    {"Move down", false, 16},
    {"New text channel", false, 18},
    {"New voice channel", false, 18},
    {"New category", false, 18},
    {"Collapse / expand", false, 16},
    {"Archive / unarchive", false, 36},
    {"Edit message", false, 49},
    {"Pin / unpin", false, 55},
    {"Delete message", true, 78},
    {"Invite people", false, 18},
}};

// Applied to the menu on every open, because clear() runs first.
constexpr double kMenuRowHeight = 44;
constexpr double kMenuWidth = 220;

}  // namespace

MenuFeature::MenuFeature(AppContext& app, ComposerFeature& composer)
    : app_(app), composer_(composer) {}

void MenuFeature::open(MenuTarget target, zarn_ui::Point at) {
  using Kind = MenuTarget::Kind;
  std::vector<std::uint32_t> codes;
  switch (target.kind) {
    case Kind::Channel:
      // Items are pushed in the order listed here, one list per target kind.
      codes = {kDelete, kArchive, kRename, kMoveUp, kMoveDown};
      break;
    case Kind::Category:
      codes = {kNewTextChannel, kNewVoiceChannel, kRename, kCollapseExpand, kDelete};
      break;
    case Kind::Message:
      codes = {kEditMessage, kPin, kDeleteMessage};
      break;
    case Kind::Workspace:
      codes = {kNewCategory};
      // Invite is offered only when the callback is set and returns true; an empty can_invite
      // leaves the workspace menu with New category alone.
      if (app_.can_invite && app_.can_invite()) codes.push_back(kInvitePeople);
      break;
  }
  // Clearing first makes open replace any menu already showing, not add to it.
  menu_.clear();
  menu_.set_row_height(kMenuRowHeight);
  menu_.set_width(kMenuWidth);
  for (const std::uint32_t code : codes) {
    const ItemLook& look = kItems[code];
    zarn_ui::MenuItem item;
    item.id = code;
    item.label = look.label;
    item.icon = look.icon;
    item.destructive = look.destructive;
    menu_.push(std::move(item));
  }
  target_ = std::move(target);
  // Clamped to the shell's layout bounds, so a press near an edge still shows the whole menu.
  menu_.open_at_clamped(at, app_.shell.layout.bounds);
}

bool MenuFeature::route(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx) {
  if (!menu_.is_open()) return false;
  // Copied before handle_event, so the choice below acts on the target this menu was opened for,
  // even if handling it changes target_.
  const MenuTarget target = target_;
  const zarn_ui::MenuEventResult result = menu_.handle_event(event, ctx);
  if (result.handled) ctx.request_redraw();
  if (result.chosen) choose(target, result.chosen->id, ctx);
  // Pointer moves and right presses go on to the controls (a right press may open another
  // menu); everything else stops here.
  const bool passes = std::visit(
      zarn::Overloaded{
          [](const zarn_ui::PointerMoveEvent&) { return true; },
          [](const zarn_ui::PointerLeaveEvent&) { return true; },
          [](const zarn_ui::ButtonEvent& b) { return b.button != zarn_ui::MouseButton::Left; },
          [](const auto&) { return false; },
      },
      event);
  // Only an unhandled pointer move, pointer leave or non-left press goes on. A left press is
  // always stopped here, even one that lands outside the menu.
  if (passes && !result.handled) return false;
  ctx.set_handled();
  return true;
}

bool MenuFeature::perform_semantic_action(std::string_view id,
                                          const zarn_ui::SemanticAction& action) {
  if (!menu_.is_open()) return false;
  const MenuTarget target = target_;
  // Returns true whenever the menu is open, chosen or not. A later choice overwrites an earlier
  // one that has not run yet.
  if (auto choice = menu_.perform_semantic_action(id, action)) pending_ = {target, choice->id};
  return true;
}

void MenuFeature::run_pending(zarn_ui::FrameCtx& ctx) {
  // The exchange empties pending_ before choose runs, so a choice runs only once.
  if (auto choice = std::exchange(pending_, std::nullopt))
    choose(choice->first, choice->second, ctx);
}

void MenuFeature::choose(const MenuTarget& target, std::uint32_t code, zarn_ui::FrameCtx& ctx) {
  // Without write permission the menu simply closes. Nothing is dispatched and no refresh follows.
  if (!app_.shell.can_write()) {
    menu_.close();
    return;
  }
  carry_out(target, code, ctx);
  app_.refresh(ctx);
}

void MenuFeature::swipe_delete(const std::string& channel, zarn_ui::FrameCtx& ctx) {
  // Going through choose gives the swipe the same permission check and refresh as the menu's own
  // Delete.
  choose({MenuTarget::Kind::Channel, channel}, kDelete, ctx);
}

void MenuFeature::carry_out(const MenuTarget& target, std::uint32_t code, zarn_ui::FrameCtx& ctx) {
  using Kind = MenuTarget::Kind;
  auto& sel = app_.shell.selection;
  switch (target.kind) {
    case Kind::Channel: {
      const document::Channel* ch = views::find_channel(app_.model, target.id);
      // An unknown channel dispatches nothing, but choose still refreshes.
      if (ch == nullptr) return;
      // Copies: the dispatches below replace the model the channel lives in.
      const std::string id = ch->id;
      const std::string name = ch->name;
      const bool archived = ch->archived;
      switch (code) {
        case kRename:
          composer_.start_rename({views::RenameTarget::Kind::Channel, id}, name);
          break;
        case kDelete:
          // The selection is cleared before the dispatch, so the view never points at the deleted
          // channel.
          if (sel.current_channel == id) sel.current_channel.clear();
          app_.dispatch(actions::DeleteChannel{id}, ctx);
          break;
        case kMoveUp:
        case kMoveDown:
          app_.dispatch(actions::ReorderChannel{id, code == kMoveUp}, ctx);
          break;
        case kArchive:
          // Archiving the open channel clears the selection, while unarchiving leaves it alone.
          // The action carries the flipped flag, so the one item toggles.
          if (!archived && sel.current_channel == id) sel.current_channel.clear();
          app_.dispatch(actions::ArchiveChannel{id, !archived}, ctx);
          break;
        default:
          break;
      }
      break;
    }
    case Kind::Category: {
      std::string name;
      bool collapsed = false;
      bool found = false;
      // There is no break, so with duplicate ids the last matching category supplies the name and
      // flag.
      for (const auto& cat : app_.model.categories) {
        if (cat.id != target.id) continue;
        name = cat.name;
        collapsed = cat.collapsed;
        found = true;
      }
      switch (code) {
        case kRename:
          composer_.start_rename({views::RenameTarget::Kind::Category, target.id},
                                 found ? name : "");
          break;
        case kDelete:
          // Delete is dispatched whether or not the category was found.
          app_.dispatch(actions::DeleteCategory{target.id}, ctx);
          break;
        case kNewTextChannel:
        case kNewVoiceChannel: {
          const bool voice = code == kNewVoiceChannel;
          // The id is minted here so that the same id goes to CreateChannel and to the rename that
          // follows, letting the person name the new channel at once.
          std::string channel = document::mint_id("c_");
          const std::string channel_name = voice ? "New Voice" : "new-channel";
          app_.dispatch(
              actions::CreateChannel{
                  sel.selected_workspace, target.id, channel, channel_name,
                  voice ? document::ChannelKind::Voice : document::ChannelKind::Text},
              ctx);
          composer_.start_rename({views::RenameTarget::Kind::Channel, std::move(channel)},
                                 channel_name);
          break;
        }
        case kCollapseExpand:
          // Collapse needs the current flag, so an unknown category does nothing.
          if (found) app_.dispatch(actions::SetCategoryCollapsed{target.id, !collapsed}, ctx);
          break;
        default:
          break;
      }
      break;
    }
    case Kind::Message: {
      const document::Message* msg = views::find_message(app_.model, target.id);
      if (msg == nullptr) return;
      const std::string id = msg->id;
      const bool pinned = msg->pinned;
      switch (code) {
        case kEditMessage:
          composer_.start_edit(id);
          break;
        case kPin:
          // Pin and delete name the currently selected channel, not one looked up from the
          // message.
          app_.dispatch(actions::PinMessage{sel.current_channel, id, !pinned}, ctx);
          break;
        case kDeleteMessage:
          app_.dispatch(actions::DeleteMessage{sel.current_channel, id}, ctx);
          break;
        default:
          break;
      }
      break;
    }
    case Kind::Workspace: {
      if (code == kInvitePeople) {
        if (app_.invite) app_.invite(ctx);
        // Invite returns here, so nothing else in the workspace branch runs; when app_.invite is
        // empty the item does nothing.
        return;
      }
      // Any other code, or a workspace target with an empty id, does nothing.
      if (code != kNewCategory || target.id.empty()) return;
      std::string category = document::mint_id("cat_");
      // The category is created in the target's workspace, not the selected one, then renamed
      // under the minted id.
      app_.dispatch(actions::CreateCategory{target.id, category, "New Category"}, ctx);
      composer_.start_rename({views::RenameTarget::Kind::Category, std::move(category)},
                             "New Category");
      break;
    }
  }
}

}  // namespace chat::app
