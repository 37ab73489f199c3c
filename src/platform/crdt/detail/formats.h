// The chunks a document reads and writes. Automerge's: a frame of magic, 4 checksum bytes, type
// and LEB128 length around a change (hashed with SHA-256) or a whole document. The engine's own
// snapshot (columnar, ops in document order, framed as magic "ZCRD", kind byte, LEB128 body
// length, 4 check bytes) serves forks, rebuilds and the open cache; the engine's earlier change
// encoding in that frame is still read so old files can be migrated.
// Decoders accept any bytes and fail with an error; pure functions, any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/detail/codec.h"
#include "platform/crdt/detail/state.h"

namespace crdt::detail {

// Automerge op actions.
inline constexpr std::uint8_t kAmMakeMap = 0;
inline constexpr std::uint8_t kAmPut = 1;
inline constexpr std::uint8_t kAmMakeList = 2;
inline constexpr std::uint8_t kAmDelete = 3;
inline constexpr std::uint8_t kAmMakeText = 4;
inline constexpr std::uint8_t kAmIncrement = 5;
inline constexpr std::uint8_t kAmMakeTable = 6;
// Both ends of a text mark: the start has a mark name, the end none.
inline constexpr std::uint8_t kAmMark = 7;
// A placeholder for a mark element in a text's characters; never read.
inline constexpr char32_t kMarkChar = 0xfffc;

enum class AmChunkType : std::uint8_t { Document = 0, Change = 1, Compressed = 2 };

struct AmChunk {
  AmChunkType type = AmChunkType::Change;
  std::array<std::uint8_t, 4> checksum{};
  ByteView data;   // after the header
  ByteView whole;  // header and data
};

// The chunk at `pos`, advancing `pos` past it. `incomplete` (when given) tells a chunk cut short
// by the end of the input from one that is malformed.
zarn::Result<AmChunk> read_chunk(ByteView bytes, std::size_t& pos, bool* incomplete);
zarn::Result<std::vector<AmChunk>> split_am_chunks(ByteView bytes);
// SHA-256 over the type, the LEB128 length and the data: a change's hash; its first four
// bytes are any chunk's checksum.
ChangeHash chunk_hash(AmChunkType type, ByteView data);
Bytes make_chunk(AmChunkType type, ByteView data);

// Automerge change chunk for `rec` with `ops` (doc actor indexes); fills rec.hash/encoded.
void encode_change(const DocState& doc, ChangeDraft& rec, const std::vector<Op>& ops);
// A transaction's ops, with what was gathered as they were made.
void encode_change(const DocState& doc, ChangeDraft& rec, const PendingOps& ops,
                   const OpsSummary& summary);
// A change or compressed change chunk. Inserts of one character each after the last, into one
// object, decode as one TextInsert op: a text's run. Applied to anything but a text,
// one_char_inserts gives them back one by one.
zarn::Result<DecodedChange> decode_change(const AmChunk& chunk);
// The character a list insert of a one-character string writes, if it is that.
std::optional<char32_t> one_char_insert(const Op& op);
std::vector<Op> one_char_inserts(const Op& run, std::uint32_t actor);

// Applies the ops of one change (doc actor indexes, deps present), turning Automerge's
// one-character text inserts into runs.
zarn::Result<void> apply_change_ops(DocState& d, std::vector<Op>& ops, std::uint32_t actor);

// SHA-256 of a whole chunk, header included: what load facts are bound to.
ChangeHash document_digest(const AmChunk& chunk);

// A load with facts reads the rows of a document chunk of `from_bytes` or more on a thread of
// its own, handing them over `batch_rows` at a time. Tests and fuzzing set both low, so that
// small documents take that way and cross many batch boundaries.
struct RowPipe {
  std::atomic<std::size_t> from_bytes{std::size_t{256} << 10};
  std::atomic<std::size_t> batch_rows{1024};
};
RowPipe& row_pipe();

// Automerge document chunk of every committed change: the ops in document order with their
// successors, and the change metadata needed to rebuild each change byte for byte. `facts`
// (when given) receives what a later load of these bytes may take as proven.
Bytes encode_document(const DocState& doc, LoadFacts* facts = nullptr);
// Fills an empty state from a document chunk, checking its heads against the rebuilt changes.
// With `facts`, builds the state from the ops in document order instead and leaves all hashes
// but the heads' to be rebuilt when asked for; fails when the facts are for other bytes (their
// digest) or do not fit the chunk.
zarn::Result<void> decode_document(const AmChunk& chunk, DocState& out,
                                   const LoadFacts* facts = nullptr);

enum class ChunkKind : std::uint8_t { Snapshot = 1, Change = 2 };

struct Chunk {
  ChunkKind kind;
  ByteView body;
  std::array<std::uint8_t, 4> check;
};

zarn::Result<std::vector<Chunk>> split_chunks(ByteView bytes);
void write_frame(Bytes& out, ChunkKind kind, ByteView body, const std::uint8_t* check4);

void write_payload(Writer& w, const Payload& p);
zarn::Result<Payload> read_payload(Reader& r);

// The engine's earlier change encoding, for migrating old files.
void encode_legacy_change(const DocState& doc, ChangeDraft& rec, std::vector<Op> ops);
zarn::Result<DecodedChange> decode_legacy_change(const Chunk& chunk);

// Snapshot of the ops of the first `keep_changes` changes (later ops are left out).
Bytes encode_snapshot(const DocState& doc, std::size_t keep_changes);
// Fills an empty state.
zarn::Result<void> decode_snapshot(ByteView body, DocState& out);

// The check bytes of a snapshot body (CRC-32) and of a change body (SHA-256 prefix).
std::array<std::uint8_t, 4> snapshot_check(ByteView body);
// Rewrites the check bytes of every chunk to match its body, so tests and fuzzers can reach
// the decoders behind the checksums with altered bodies. No-op on unsplittable input.
void reseal(Bytes& bytes);
void reseal_legacy(Bytes& bytes);

// Rebuilds the ops of every change from the state, grouped per change (empty vectors for
// changes outside `wanted`).
std::vector<std::vector<Op>> ops_by_change(const DocState& doc, const std::vector<bool>& wanted);

}  // namespace crdt::detail
