// The call video's reception on untrusted frames: each record's first byte picks the sender
// (one of three) and the kind (camera or screen), the rest is the payload. Several senders and
// both kinds interleave in one call, as on the wire; every picture held must be whole.
#include <cstdlib>

#include "calls/video_media.h"
#include "media/loopback_transport.h"
#include "records.h"

namespace {

class NoSender final : public chat::calls::MediaSender {
 public:
  chat::media::MediaDuration next_timestamp(chat::media::MediaKind) const override { return {}; }
  bool send_media(std::string_view, chat::media::MediaKind, chat::media::MediaDuration,
                  std::vector<std::uint8_t>) override {
    return false;
  }
  const std::string& source() const override { return me_; }

 private:
  std::string me_ = "u_me";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using chat::media::MediaKind;
  chat::media::LoopbackTransport transport;
  chat::calls::CallVideo::Options options;
  options.synchronous = true;
  chat::calls::CallVideo video(transport, nullptr, options);
  NoSender sender;
  const std::string sources[] = {"u_a", "u_b", "u_c"};
  std::uint64_t sequence = 0;
  zarn_fuzz::for_each_record(data, size, [&](std::span<const std::uint8_t> record) {
    if (record.empty()) return;
    const std::string& source = sources[record[0] % 3];
    const MediaKind kind = (record[0] & 0x80) != 0 ? MediaKind::ScreenShare : MediaKind::Camera;
    const auto payload = record.subspan(1);
    video.receive({source, {payload.begin(), payload.end()}, {}, sequence++, kind});
    video.pump_camera(false, sender);
    for (const auto& s : sources) {
      for (MediaKind k : {MediaKind::Camera, MediaKind::ScreenShare}) {
        auto p = video.picture(s, k);
        if (p && p->rgba.size() != static_cast<std::size_t>(p->width) * p->height * 4) {
          std::abort();
        }
      }
    }
  });
  return 0;
}
