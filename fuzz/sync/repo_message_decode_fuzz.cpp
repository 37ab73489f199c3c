// Feeds arbitrary bytes to the Repo network message decoder (CBOR). Whatever it accepts must
// survive our own encoding with its type and fields intact.
#include <cstdlib>

#include "platform/zarn_ui/sync/repo_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn_ui::sync;
  auto m = decode_repo_message({data, size});
  if (!m || m->type == RepoMessage::Type::Other) return 0;
  auto again = decode_repo_message(encode_repo_message(*m));
  if (!again || again->type != m->type || again->sender_id != m->sender_id ||
      again->document_id != m->document_id || again->data != m->data) {
    std::abort();
  }
  return 0;
}
