/*
 * Decodes each sync message on the network thread when it is queued, then hands the UI thread the
 * decoded message, the stored decode error, or a fresh decode if neither exists.
 */
#include "platform/zarn_ui/sync/sync_transport.h"

namespace zarn_ui::sync {

void EventQueue::decode(TransportEvent& event) {
  auto message = decode_sync_message(event.data);
  if (message) {
    event.decoded = std::move(*message);
    event.data = Bytes{};
  } else {
    event.undecodable = true;
    event.text = message.error();
  }
}

zarn::Result<SyncMessage> take_sync_message(TransportEvent& event) {
  if (event.decoded) return std::move(*event.decoded);
  if (event.undecodable) return zarn::make_error(event.text);
  return decode_sync_message(event.data);
}

}  // namespace zarn_ui::sync
