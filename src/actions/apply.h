// Applying one chat action to the workspace document. Apply never fails: an action whose
// target is missing, or that breaks an acceptance rule (a SendMessage over the limits, a string
// that is not UTF-8), writes nothing. Writes put only what differs, so an action that changes
// nothing leaves no pending operation. The caller commits. UI thread (the document's owner).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "actions/chat_action.h"
#include "document/messages.h"
#include "platform/crdt/document.h"

namespace chat::actions {

void apply(crdt::Document& doc, const ChatAction& action);
// The same, with message ids looked up in `ids` (kept current): a caller applying many actions
// to one document pays a hash lookup per message instead of reading every id each time.
void apply(crdt::Document& doc, const ChatAction& action, document::MessageIdIndex& ids);

// Acceptance limits of SendMessage.
inline constexpr std::size_t kMaxMessageIdBytes = 128;
inline constexpr std::size_t kMaxMessageTextBytes = 65536;
inline constexpr std::size_t kMaxAttachmentNameBytes = 255;
inline constexpr std::uint32_t kMaxAttachmentPixels = 16384;
inline constexpr std::uint64_t kMaxAttachmentBytes = 32ull * 1024 * 1024;

// Whether SendMessage would write this message into the document as it is now.
bool send_message_acceptable(const crdt::Document& doc, const SendMessage& send);
// Why it would not, in words for the person or tool that sent it; none when it would.
std::optional<std::string> send_message_refusal(const crdt::Document& doc, const SendMessage& send,
                                                document::MessageIdIndex* ids = nullptr);

}  // namespace chat::actions
