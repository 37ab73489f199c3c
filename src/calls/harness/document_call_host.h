// DocumentCallHost: a CallHost over a real workspace document without the application: chat
// actions are applied and committed as the action host would, and the read model is rebuilt
// after each. For tests, benchmarks and the headless call harness. Single-threaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_session.h"
#include "platform/crdt/document.h"

namespace chat::calls::harness {

inline constexpr std::string_view kWorkspace = "ws_call";
inline constexpr std::string_view kVoiceChannel = "c_voice";
inline constexpr std::string_view kOtherVoiceChannel = "c_voice_2";
inline constexpr std::string_view kTextChannel = "c_text";
inline constexpr std::string_view kOtherWorkspace = "ws_other";
inline constexpr std::string_view kOtherWorkspaceVoice = "c_far_voice";

// One workspace with a text channel and two voice channels, and a second workspace with one
// voice channel; committed.
crdt::Document make_call_workspace();

class DocumentCallHost final : public CallHost {
 public:
  DocumentCallHost(crdt::Document doc, std::string user);

  crdt::Document& doc() { return doc_; }
  // Rebuilds the read model when the document changed since the last rebuild (as the
  // application does); call after changing the document from outside.
  void refresh();
  void set_can_write(bool can) { can_write_ = can; }
  void select_workspace(std::string workspace);
  const std::vector<actions::ChatAction>& dispatched() const { return dispatched_; }
  void clear_dispatched() { dispatched_.clear(); }

  const std::string& local_user() const override { return user_; }
  bool can_write() const override { return can_write_; }
  const document::ReadModel& model() const override { return model_; }
  std::vector<document::CallMember> call_members(std::string_view channel) const override;
  void dispatch(const actions::ChatAction& action) override;

 private:
  crdt::Document doc_;
  std::string user_;
  bool can_write_ = true;
  std::string workspace_{kWorkspace};
  document::ReadModel model_;
  std::optional<std::uint64_t> model_revision_;  // the document's revision model_ was built at
  std::vector<actions::ChatAction> dispatched_;
};

}  // namespace chat::calls::harness
