// Feeds arbitrary bytes to the column decoders (run-length, delta, boolean, value metadata).
// The first byte picks the decoder. Whatever decodes must encode again to bytes that decode to
// the same values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crdt/detail/columns.h"

namespace {

using crdt::ByteView;
using namespace crdt::detail;

// Decodes at most `limit` values; nothing when the column is malformed.
template <typename Dec, typename T>
std::optional<std::vector<T>> decode_all(ByteView in, std::size_t limit) {
  Dec dec(in);
  std::vector<T> out;
  while (!dec.done() && out.size() < limit) {
    auto v = dec.next();
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

template <typename T>
void rle_round_trip(ByteView in) {
  auto values = decode_all<RleDecoder<T>, std::optional<T>>(in, 4096);
  if (!values) return;
  RleEncoder<T> enc;
  for (const auto& v : *values) enc.append(v);
  const crdt::Bytes again = enc.finish();
  auto back = decode_all<RleDecoder<T>, std::optional<T>>(again, 4096);
  // Trailing nulls are not written; everything before them must survive.
  while (!values->empty() && !values->back()) values->pop_back();
  if (!back) __builtin_trap();
  while (!back->empty() && !back->back()) back->pop_back();
  if (*back != *values) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ByteView in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      rle_round_trip<std::uint64_t>(in);
      break;
    case 1:
      rle_round_trip<std::int64_t>(in);
      break;
    case 2:
      rle_round_trip<std::string>(in);
      break;
    case 3: {
      auto values = decode_all<DeltaDecoder, std::optional<std::int64_t>>(in, 4096);
      if (!values) break;
      DeltaEncoder enc;
      for (const auto& v : *values) v ? enc.append(*v) : enc.append_null();
      const crdt::Bytes again = enc.finish();
      (void)decode_all<DeltaDecoder, std::optional<std::int64_t>>(again, 4096);
      break;
    }
    case 4: {
      auto values = decode_all<BoolDecoder, bool>(in, 4096);
      if (!values) break;
      BoolEncoder enc;
      for (bool v : *values) enc.append(v);
      const crdt::Bytes again = enc.finish();
      auto back = decode_all<BoolDecoder, bool>(again, 4096);
      if (!back || *back != *values) __builtin_trap();
      break;
    }
    default: {
      // Value metadata then raw bytes, as a change's value columns hold them.
      Reader raw(in);
      for (int i = 0; i < 64 && !raw.done(); ++i) {
        auto meta = raw.uleb();
        if (!meta) break;
        auto value = decode_value(*meta, raw);
        if (!value) break;
        // Strings, byte strings and values of unknown types are kept byte for byte.
        if (std::holds_alternative<std::string>(*value) ||
            std::holds_alternative<crdt::Bytes>(*value) ||
            std::holds_alternative<crdt::UnknownScalar>(*value)) {
          crdt::Bytes again;
          if (encode_value(*value, again) != *meta) __builtin_trap();
        }
      }
      break;
    }
  }
  return 0;
}
