// The call video as the application runs it on the desktop: screen-capture requests through the
// toolkit's ScreenCast portal client (monitors and windows, with the pointer drawn in), and the
// self-view player fed with every encoded camera payload through its own decoder. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "calls/video_media.h"
#include "platform/zarn_ui/capture.h"
#include "platform/zarn_ui/video_player.h"

namespace chat::calls {

class DesktopScreenPortal final : public ScreenPortal {
 public:
  bool request() override;
  std::optional<ScreenPortalAnswer> poll() override;

 private:
  std::optional<zarn_ui::capture::ScreenCaptureHandle> handle_;
};

// `self_view` and `transport` must outlive the result; `wake` (may be empty) runs on a worker
// or streaming thread when video work is ready for the UI thread.
std::unique_ptr<CallVideo> make_desktop_call_video(media::MediaTransport& transport,
                                                   zarn_ui::VideoPlayer& self_view,
                                                   std::function<void()> wake);

}  // namespace chat::calls
