// Feeds arbitrary bytes to Document::load and Document::apply_changes. Checksums are resealed
// first so the fuzzer reaches the decoders behind them. Anything accepted must save and load
// back to the same content. A lone document chunk is also loaded with load facts: the facts a
// full check proves must give the same document, and facts made up from the input must give
// an error or a document, never a crash, with the rows read here or on a thread.
#include <cstddef>
#include <cstdint>

#include "platform/crdt/detail/formats.h"
#include "platform/crdt/document.h"

namespace {

void round_trip(crdt::Document& doc) {
  const auto heads = doc.heads();
  auto again = crdt::Document::load(doc.save());
  if (!again || again->heads() != heads ||
      again->keys(crdt::ObjId::root()) != doc.keys(crdt::ObjId::root()))
    __builtin_trap();
  (void)doc.changes_since({});
}

// The heads of a document chunk in the order it lists them.
std::vector<crdt::ChangeHash> listed_heads(const crdt::detail::AmChunk& chunk) {
  crdt::detail::Reader r(chunk.data);
  std::vector<crdt::ChangeHash> out;
  auto n = r.uleb();
  for (std::uint64_t i = 0; n && i < *n; ++i) {
    auto len = r.uleb();
    if (!len || !r.take(*len)) return {};
  }
  auto h = r.uleb();
  for (std::uint64_t i = 0; h && i < *h; ++i) {
    auto b = r.take(32);
    if (!b) return {};
    crdt::ChangeHash x;
    std::copy(b->begin(), b->end(), x.bytes.begin());
    out.push_back(x);
  }
  return out;
}

void with_facts(const crdt::Bytes& bytes, crdt::Document* checked, std::uint8_t bend) {
  auto chunks = crdt::detail::split_am_chunks(bytes);
  if (!chunks || chunks->size() != 1 || (*chunks)[0].type != crdt::detail::AmChunkType::Document)
    return;
  crdt::LoadFacts facts;
  facts.digest = crdt::detail::document_digest((*chunks)[0]);
  if (checked) {
    const auto changes = checked->changes();
    for (const auto& c : changes) facts.op_counts.push_back(static_cast<std::uint32_t>(c.op_count));
    for (const auto& h : listed_heads((*chunks)[0])) {
      for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].hash == h) facts.head_changes.push_back(static_cast<std::uint32_t>(i));
    }
  } else {
    facts.op_counts.assign(bend % 8, bend / 8);
    facts.head_changes.assign(bend % 3, 0);
  }
  // Half the inputs read their rows on a thread, in small batches, as a large load does.
  auto& pipe = crdt::detail::row_pipe();
  const std::size_t from = pipe.from_bytes, rows = pipe.batch_rows;
  if (bend & 1) pipe.from_bytes = 0, pipe.batch_rows = 1 + bend % 5;
  auto fast = crdt::Document::load(bytes, std::nullopt, &facts);
  pipe.from_bytes = from, pipe.batch_rows = rows;
  if (checked) {
    // What the full check accepted loads the same by its facts (or, where the facts path
    // declines a rare shape, by the full check again).
    if (!fast || fast->heads() != checked->heads() || fast->save() != checked->save())
      __builtin_trap();
    return;
  }
  if (fast) round_trip(*fast);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crdt::Bytes bytes(data, data + size);
  crdt::detail::reseal(bytes);
  auto loaded = crdt::Document::load(bytes);
  if (loaded) round_trip(*loaded);
  with_facts(bytes, loaded ? &*loaded : nullptr, size > 0 ? data[0] : 0);

  crdt::ActorId a;
  a.bytes.fill(0x42);
  crdt::Document doc(a);
  (void)doc.put(crdt::ObjId::root(), "k", std::int64_t{1});
  doc.commit({}, 0);
  if (doc.apply_changes(bytes)) round_trip(doc);
  return 0;
}
