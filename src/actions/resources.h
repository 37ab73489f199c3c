// The chat as the action host sees it: the resource tree, single-address lookup, every action
// offered on a resource with its payload, and the resource behind a chosen search hit. Built on
// demand from the document and the read model; nothing here is stored, and nothing but the id
// and clock sources of ResourceContext varies between two calls with the same inputs.
// UI thread (the functions read the document).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/chat_action.h"
#include "document/read_model.h"
#include "platform/crdt/document.h"
#include "platform/zarn_actions/resource.h"

namespace chat::actions {

inline constexpr std::string_view kPeopleAddress = "chat.people";

// Fresh ids and the time for payloads built when an action is invoked; tests fix both.
struct PayloadSources {
  // A prefix plus 32 lower-case hex digits of a random UUID.
  std::function<std::string(std::string_view prefix)> mint_id;
  // Whole seconds since the epoch; 0 when the clock reads before it.
  std::function<std::int64_t()> now;

  static PayloadSources system();
};

// The local call as the application holds it; its flags are what a call action keeps.
struct LocalCallFlags {
  std::string channel;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
};

struct ResourceContext {
  const crdt::Document& doc;
  const document::ReadModel& model;
  std::string local_user;          // the application's own person id
  std::string selected_workspace;  // its workspace leads the tree
  // When set and naming the call's channel, its flags override the stored member record.
  std::optional<LocalCallFlags> local_call{};
  PayloadSources sources = PayloadSources::system();
};

// Workspaces (the selected one first), each with its channels then its categories; then the
// people resource with one person per user of the document.
std::vector<zarn_actions::Resource> resource_tree(const ResourceContext& ctx);

// The resource an address names now, or none.
std::optional<zarn_actions::Resource> find_resource(const ResourceContext& ctx,
                                                    std::string_view address);

// The one-action resource behind a search hit's action address, or none when the hit is not the
// "open" action of an existing workspace, channel, category, person or message.
std::optional<zarn_actions::Resource> resolve_search_hit(const crdt::Document& doc,
                                                         const document::ReadModel& model,
                                                         std::string_view action_address);

// ---- Pieces the views and tests share.

// "#" or "🔊", a space, and the trimmed name ("channel" when that is empty).
std::string channel_label(const document::Channel& channel);
// Leading and trailing white space removed.
std::string trim_space(std::string_view text);
// Every action whose id is "delete" in the resource and its descendants becomes destructive.
void mark_deletes_destructive(zarn_actions::Resource& resource);

}  // namespace chat::actions
