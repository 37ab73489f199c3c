/*
 * Adapts the toolkit's screen-capture client to ScreenPortal and builds a CallVideo wired to the
 * desktop. The self-view player receives each encoded camera payload, and an optional wake
 * callback is wrapped in a Waker.
 */
#include "calls/video_ui/desktop_video.h"

#include <memory>
#include <utility>

namespace chat::calls {

namespace capture = zarn_ui::capture;

bool DesktopScreenPortal::request() {
  // One request at a time; handle_ is cleared once the request has been answered.
  if (handle_) return false;
  handle_.emplace(capture::request_screen_capture(
      capture::ScreenCaptureOptions{.monitors = true, .windows = true, .show_cursor = true}));
  return true;
}

std::optional<ScreenPortalAnswer> DesktopScreenPortal::poll() {
  if (!handle_) return std::nullopt;
  auto answer = handle_->poll();
  if (!answer) return std::nullopt;
  handle_.reset();
  if (auto* stream = std::get_if<capture::ScreenCaptureStream>(&*answer)) {
    // The session is owned by a shared_ptr that both grant.session and the session_closed callback
    // hold, so it stays alive while either one exists.
    auto session = std::make_shared<capture::ScreenCaptureSession>(std::move(stream->session));
    ScreenGrant grant;
    grant.node = stream->node_id;
    grant.pipewire_fd = std::move(stream->pipewire_fd);
    grant.session_closed = [session] { return session->closed(); };
    grant.session = std::move(session);
    return grant;
  }
  if (auto* error = std::get_if<zarn::Error>(&*answer)) return ScreenRefused{error->message};
  // Any other answer becomes ScreenClosed.
  return ScreenClosed{};
}

std::unique_ptr<CallVideo> make_desktop_call_video(media::MediaTransport& transport,
                                                   zarn_ui::VideoPlayer& self_view,
                                                   std::function<void()> wake) {
  CallVideo::Options options;
  options.self_view = [&self_view](std::span<const std::uint8_t> encoded) {
    (void)self_view.feed_frame(encoded);  // a unit it cannot show keeps the last picture
  };
  // With an empty wake no Waker is made, and CallVideo's ring() does nothing.
  if (wake) {
    options.wake = std::make_shared<media::Waker>();
    options.wake->set(std::move(wake));
  }
  return std::make_unique<CallVideo>(transport, std::make_unique<DesktopScreenPortal>(),
                                     std::move(options));
}

}  // namespace chat::calls
