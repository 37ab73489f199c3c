// Scanning a byte stream of Automerge chunks without trusting it: which byte ranges are whole
// chunks that verify against their checksum, which are damaged, and whether the stream ends in
// a chunk cut short (a torn append). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/crdt/document.h"

namespace crdt {

struct ChunkScan {
  struct Piece {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool intact = false;
    bool document = false;  // an intact document chunk
    std::string problem;    // why a damaged piece failed
  };
  std::vector<Piece> pieces;  // in file order, covering the bytes up to valid_length
  std::size_t valid_length = 0;  // where the torn tail starts (the size when none)
  bool torn_tail = false;        // the stream ends inside a chunk that never verified
  bool damaged() const {
    for (const Piece& p : pieces)
      if (!p.intact) return true;
    return false;
  }
};

// Damage is skipped by the length its header gives when that lands on another chunk or the end,
// else by searching for the next chunk that verifies. A final chunk that claims more bytes than
// remain is torn unless what remains verifies (then its length was damaged).
ChunkScan scan_chunks(ByteView bytes);

// The bytes of the intact pieces, in order: what Document::load should read.
Bytes intact_bytes(ByteView bytes, const ChunkScan& scan);

}  // namespace crdt
