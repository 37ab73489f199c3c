/*
 * Gives a call session a CallHost over a real workspace document, and seeds that workspace. The
 * read model is rebuilt only when the document's revision differs from the one it was last built
 * at. dispatch records, applies and commits an action, then refreshes, so model() shows the change
 * at once.
 */
#include "calls/harness/document_call_host.h"

#include "actions/apply.h"
#include "calls/call_members.h"
#include "document/entities.h"

namespace chat::calls::harness {

// All ids come from the header constants; the far voice channel has no category. One commit covers
// every write.
crdt::Document make_call_workspace() {
  namespace dn = chat::document;
  crdt::Document doc;
  dn::write_workspace(doc, {std::string(kWorkspace), "Calls", "CA", 0, 0});
  dn::write_category(doc, {"cat_call", std::string(kWorkspace), "Rooms", 0, false});
  dn::write_channel(doc, {std::string(kTextChannel), std::string(kWorkspace), "cat_call", "general",
                          "", dn::ChannelKind::Text, 0, false});
  dn::write_channel(doc, {std::string(kVoiceChannel), std::string(kWorkspace), "cat_call", "Huddle",
                          "", dn::ChannelKind::Voice, 1, false});
  dn::write_channel(doc, {std::string(kOtherVoiceChannel), std::string(kWorkspace), "cat_call",
                          "Standup", "", dn::ChannelKind::Voice, 2, false});
  dn::write_workspace(doc, {std::string(kOtherWorkspace), "Elsewhere", "EL", 1, 1});
  dn::write_channel(doc, {std::string(kOtherWorkspaceVoice), std::string(kOtherWorkspace), "",
                          "Far", "", dn::ChannelKind::Voice, 0, false});
  doc.commit();
  return doc;
}

DocumentCallHost::DocumentCallHost(crdt::Document doc, std::string user)
    : doc_(std::move(doc)), user_(std::move(user)) {
  // model_revision_ starts empty, so this first refresh always builds.
  refresh();
}

void DocumentCallHost::select_workspace(std::string workspace) {
  workspace_ = std::move(workspace);
  // The selected workspace is a read-model input that the revision does not reflect, so the stored
  // revision is cleared to force a rebuild.
  model_revision_.reset();
  refresh();
}

void DocumentCallHost::refresh() {
  if (model_revision_ == doc_.revision()) return;
  model_revision_ = doc_.revision();
  document::ReadModelInputs inputs;
  inputs.selection.selected_workspace = workspace_;
  inputs.selection.context_workspace = workspace_;
  // The current channel is always the text channel, whatever workspace is selected.
  inputs.selection.current_channel = std::string(kTextChannel);
  inputs.local.id = user_;
  inputs.local.name = user_;
  inputs.all_messages = document::AllMessages::Skip;
  model_ = document::rebuild_read_model(doc_, inputs);
}

std::vector<document::CallMember> DocumentCallHost::call_members(std::string_view channel) const {
  return call_members_of(model_, doc_, channel);
}

void DocumentCallHost::dispatch(const actions::ChatAction& action) {
  // The action is recorded before it is applied, so dispatched() lists it even if applying it
  // changes nothing.
  dispatched_.push_back(action);
  actions::apply(doc_, action);
  doc_.commit();
  refresh();
}

}  // namespace chat::calls::harness
