// The screen-stream receiver on untrusted payloads: dropped or decoded, never a crash, and every
// picture it returns is whole and of the size its stream announced.
#include <cstdlib>

#include "records.h"
#include "platform/zarn_callstream/video_stream_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn_callstream::VideoStreamReceiver receiver;
  zarn_fuzz::for_each_record(data, size, [&](std::span<const std::uint8_t> payload) {
    for (const auto& f : receiver.push(payload)) {
      if (f.rgba.size() != static_cast<std::size_t>(f.width) * f.height * 4) std::abort();
    }
  });
  return 0;
}
