// Carrying out a chat operation (navigation and the file-attach effect) as a pure function: the
// answer is either an error text, "not handled", or a ViewChange record that says which view
// state to set. The application applies the record whole; on an error nothing changes, since
// nothing was applied. UI thread (messages are read from the document).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actions/chat_action.h"
#include "document/read_model.h"
#include "platform/crdt/document.h"
#include "platform/zarn_actions/action_registry.h"
#include "platform/zarn_actions/operation_outcome.h"

namespace chat::actions {

inline constexpr std::string_view kImportNotAccepted = "attachment import was not accepted";

// An attachment import the application is to start; refused, it answers kImportNotAccepted.
struct ImportRequest {
  std::string channel;
  std::string path;
  bool operator==(const ImportRequest&) const = default;
};

// View state to set. An absent field is left as it is; for the clearable ids an inner none
// clears them.
struct ViewChange {
  std::optional<std::string> selected_workspace;
  // Present and empty: no current channel (the next refresh picks the workspace's first).
  std::optional<std::string> current_channel;
  std::optional<bool> inbox_mode;
  std::optional<std::optional<std::string>> open_thread;
  std::optional<std::optional<std::string>> revealed_message;
  std::optional<bool> reveal_pending;
  std::optional<std::optional<std::string>> open_person;  // the people pane highlights it
  std::optional<bool> thread_focus;
  std::optional<bool> follow_latest;
  std::optional<double> scroll_offset;
  std::optional<double> scroll_animation;
  bool open_right_flap = false;
  std::optional<ImportRequest> import;
  bool operator==(const ViewChange&) const = default;
};

struct OperationRun {
  zarn_actions::OperationOutcome outcome;
  ViewChange change;  // meaningful only when handled
};

// What the operations read besides the operation itself.
struct OperationInputs {
  const crdt::Document& doc;
  const document::ReadModel& model;  // its people are those of the selected workspace
  std::string selected_workspace;
};

// The decoded operation under the delivery type (Effect for ImportAttachment, View otherwise).
OperationRun run_chat_operation(zarn_actions::OperationType type, const ChatOperation& op,
                                const OperationInputs& in);
// The same from the encoded form: another type name is not handled; undecodable JSON fails
// with the reader's error text.
OperationRun run_chat_operation(zarn_actions::OperationType type,
                                const zarn_actions::EncodedAction& encoded,
                                const OperationInputs& in);

}  // namespace chat::actions
