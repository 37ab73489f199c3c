// AppSink: the application's end of an appsink element. Pulls never wait; a sample that is not
// ready yet is simply absent. The optional ready callback runs on a streaming thread. Owned and
// pulled by one thread (the UI thread for media).
#pragma once

#include <gst/app/gstappsink.h>

#include <functional>

#include "media/gst/handle.h"

namespace chat::media::gst {

class AppSink {
 public:
  explicit AppSink(ObjectPtr<GstAppSink> sink) : sink_(std::move(sink)) {}

  // The oldest queued sample, or nothing when none is ready.
  SamplePtr try_pull();
  // `ready` runs on a streaming thread each time a sample has been queued. Set it before the
  // pipeline plays; it must be quick, must not block and must not pull.
  void on_sample(std::function<void()> ready);

  GstAppSink* get() const { return sink_.get(); }

 private:
  ObjectPtr<GstAppSink> sink_;
};

}  // namespace chat::media::gst
