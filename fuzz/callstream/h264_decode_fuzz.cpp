// The camera decoder on untrusted payloads: an error or nothing, never a crash, and any picture
// it does return is whole.
#include <cstdlib>

#include "records.h"
#include "platform/zarn_callstream/h264_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn_callstream::H264Decoder decoder;
  zarn_fuzz::for_each_record(data, size, [&](std::span<const std::uint8_t> payload) {
    auto r = decoder.decode(payload);
    if (r && r.value()) {
      const auto& f = *r.value();
      if (f.rgba.size() != static_cast<std::size_t>(f.width) * f.height * 4) std::abort();
    }
  });
  return 0;
}
