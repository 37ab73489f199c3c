// Feeds arbitrary bytes to the sync message decoder. Whatever it accepts must encode again to
// bytes that decode to the same message, and its bloom filters must answer queries.
#include <cstdlib>

#include "platform/zarn_ui/sync/sync_message.h"
#include "platform/zarn_ui/sync/sync_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn_ui::sync;
  (void)decode_sync_state({data, size});
  auto m = decode_sync_message({data, size});
  if (!m) return 0;
  auto again = decode_sync_message(encode_sync_message(*m));
  if (!again || !(*again == *m)) std::abort();
  for (const auto& have : m->have)
    for (const auto& h : m->heads) (void)have.bloom.contains(h);
  return 0;
}
