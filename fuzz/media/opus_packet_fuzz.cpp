// Feeds arbitrary bytes to the Opus packet framing check that guards the playback decoder; what
// it accepts must describe between one and 48 frames of at most 120 ms in all.
#include <cstdlib>

#include "media/opus_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chat::media;
  const auto info = parse_opus_packet({data, size});
  if (!info) return 0;
  if (size == 0 || info->frames == 0 || info->frames > 48 || info->samples > 5760 ||
      info->samples != info->frames * info->samples_per_frame) {
    std::abort();
  }
  return 0;
}
