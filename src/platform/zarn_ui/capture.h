// Screen-capture request: asks the desktop's ScreenCast portal (libportal, on a GLib thread of
// its own) for a stream, and answers through a handle the UI thread polls without blocking: a
// PipeWire node id with the portal's PipeWire remote (for `pipewiresrc fd=F path=N`), an error
// text, or "closed without an answer". Handles and sessions belong to one thread (the UI
// thread) and may be dropped at any time; nothing here ever waits for the portal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

namespace zarn_ui::capture {

struct ScreenCaptureOptions {
  bool monitors = true;     // offer whole screens
  bool windows = true;      // offer single windows
  bool show_cursor = true;  // draw the pointer into the stream
};

namespace detail {
struct Request;
}

// Keeps the desktop's capture session open: the node stays readable while this lives, and
// dropping it ends the capture (the desktop's sharing indicator goes away).
class ScreenCaptureSession {
 public:
  ScreenCaptureSession() = default;
  explicit ScreenCaptureSession(std::shared_ptr<detail::Request> request);
  // True once the desktop ended the session (the user stopped sharing from its own controls).
  bool closed() const;

 private:
  std::shared_ptr<detail::Request> request_;
};

struct ScreenCaptureStream {
  std::uint32_t node_id = 0;
  zarn::UniqueFd pipewire_fd;  // the portal's PipeWire remote; invalid when it offered none
  int width = 0;               // the source's size when the portal told it, else 0
  int height = 0;
  ScreenCaptureSession session;
};

// The desktop closed the request (the portal went away or ended the session) and never answered.
struct ScreenCaptureClosed {};

using ScreenCaptureAnswer = std::variant<ScreenCaptureStream, zarn::Error, ScreenCaptureClosed>;

class ScreenCaptureHandle {
 public:
  explicit ScreenCaptureHandle(std::shared_ptr<detail::Request> request);
  ScreenCaptureHandle(ScreenCaptureHandle&&) noexcept = default;
  ScreenCaptureHandle& operator=(ScreenCaptureHandle&&) noexcept = default;
  ~ScreenCaptureHandle();

  // Never waits. Nothing while the desktop has not answered; then the answer, exactly once.
  // After that the handle holds nothing: a stream's session lives in the answer.
  std::optional<ScreenCaptureAnswer> poll();
  bool answered() const;

 private:
  std::shared_ptr<detail::Request> request_;
  bool taken_ = false;
};

// Starts the request at once; dropping the handle before the answer is taken cancels it.
ScreenCaptureHandle request_screen_capture(const ScreenCaptureOptions& options);

}  // namespace zarn_ui::capture
