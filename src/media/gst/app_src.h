// AppSrc: the application's end of an appsrc element. Pushes never wait: the source queues what
// it is given and never blocks the pusher. Owned and pushed by one thread (the UI thread for
// media).
#pragma once

#include <gst/app/gstappsrc.h>

#include <cstdint>

#include "media/gst/handle.h"

namespace chat::media::gst {

class AppSrc {
 public:
  explicit AppSrc(ObjectPtr<GstAppSrc> src);

  // Before the pipeline plays: what the pushed buffers hold, and that they carry times.
  void set_caps(const CapsPtr& caps);
  void set_time_format();

  // Hands `buffer` over. GST_FLOW_OK when queued, otherwise why the source refused it (it is
  // flushing or has ended); the buffer is released either way.
  GstFlowReturn push(BufferPtr buffer);
  // Buffers queued and not yet taken by the streaming thread.
  std::uint64_t queued_buffers() const;

  GstAppSrc* get() const { return src_.get(); }

 private:
  ObjectPtr<GstAppSrc> src_;
};

}  // namespace chat::media::gst
