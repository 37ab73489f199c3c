/*
 * Walks CBOR bytes with an explicit stack of open containers instead of recursion, checking that
 * every head, length and nested item fits inside the input. Each frame either counts the items a
 * definite container still owes or waits for a break byte when indefinite. The walk ends when the
 * top-level frame is done, and it then requires that no bytes remain.
 */
#include "platform/zarn_ui/sync/cbor_depth.h"

#include <vector>

namespace zarn_ui::sync {

namespace {

struct Frame {
  std::uint64_t left;  // items still to read in this container
  bool indefinite;
};

}  // namespace

bool cbor_well_formed(std::span<const std::uint8_t> in, std::size_t max_depth) {
  std::size_t pos = 0;
  std::vector<Frame> stack;
  // The top level is one item.
  stack.push_back({1, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.indefinite && top.left == 0) {
      stack.pop_back();
      continue;
    }
    if (pos >= in.size()) return false;
    const std::uint8_t ib = in[pos++];
    if (ib == 0xff) {  // break
      if (!top.indefinite) return false;
      stack.pop_back();
      continue;
    }
    if (!top.indefinite) --top.left;
    const unsigned major = ib >> 5;
    const unsigned info = ib & 0x1f;
    std::uint64_t arg = info;
    bool indefinite = false;
    // Info values 24 to 27 mean a big-endian argument in the next 1, 2, 4 or 8 bytes; 25, for
    // example, reads two bytes.
    if (info >= 24 && info <= 27) {
      const std::size_t n = std::size_t{1} << (info - 24);
      if (in.size() - pos < n) return false;
      arg = 0;
      for (std::size_t i = 0; i < n; ++i) arg = (arg << 8) | in[pos++];
    } else if (info == 31) {
      // Integers and tags have no indefinite form; info values 28 to 30 are reserved and rejected
      // just below.
      if (major == 0 || major == 1 || major == 6) return false;
      indefinite = true;
    } else if (info > 27) {
      return false;
    }
    switch (major) {
      case 0:
      case 1:
      case 7:
        break;
      case 2:
      case 3:
        if (indefinite) {
          if (stack.size() >= max_depth) return false;
          stack.push_back({0, true});
        } else {
          if (arg > in.size() - pos) return false;
          pos += static_cast<std::size_t>(arg);
        }
        break;
      case 4:
      case 5: {
        // The top-level frame counts toward max_depth, so with max_depth 1 any array, map or tag
        // fails.
        if (stack.size() >= max_depth) return false;
        if (indefinite) {
          stack.push_back({0, true});
        } else {
          // A map of 3 pairs owes 6 items. Testing arg against the input size first also keeps arg
          // * 2 from overflowing.
          const std::uint64_t items = major == 5 ? arg * 2 : arg;
          // Each item takes at least one byte.
          if (arg > in.size() || items > in.size() - pos) return false;
          stack.push_back({items, false});
        }
        break;
      }
      case 6:  // a tag wraps one item
        if (stack.size() >= max_depth) return false;
        stack.push_back({1, false});
        break;
    }
  }
  // Trailing bytes after the one top-level item make the input ill-formed.
  return pos == in.size();
}

}  // namespace zarn_ui::sync
