/*
 * Returns a voice channel's call members: the read model's list when it has an entry for the
 * channel, otherwise the members read from the document, reordered here.
 */
#include "calls/call_members.h"

#include <algorithm>

#include "document/entities.h"

namespace chat::calls {

std::vector<document::CallMember> call_members_of(const document::ReadModel& model,
                                                  const crdt::Document& doc,
                                                  std::string_view channel) {
  for (const auto& call : model.calls) {
    if (call.channel == channel) return call.members;
  }
  auto members = document::read_call_members(doc, channel);
  // The stable sort puts talking members first and keeps the document's order within the talking
  // and silent groups.
  std::stable_sort(members.begin(), members.end(),
                   [](const document::CallMember& a, const document::CallMember& b) {
                     return a.talking > b.talking;
                   });
  return members;
}

}  // namespace chat::calls
