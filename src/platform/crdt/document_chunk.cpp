// Automerge document chunks.
#include "platform/crdt/detail/columns.h"
#include "platform/crdt/detail/formats.h"

namespace crdt::detail {

Bytes encode_document(const DocState&) {
  return {};
}

zarn::Result<void> decode_document(const AmChunk&, DocState&) {
  return zarn::make_error("document chunks are not read yet");
}

}  // namespace crdt::detail
