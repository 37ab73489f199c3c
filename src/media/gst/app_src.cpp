#include "media/gst/app_src.h"

namespace chat::media::gst {

AppSrc::AppSrc(ObjectPtr<GstAppSrc> src) : src_(std::move(src)) {
  // The default already, but the no-wait promise must not hang on a default.
  g_object_set(src_.get(), "block", FALSE, nullptr);
}

void AppSrc::set_caps(const CapsPtr& caps) {
  gst_app_src_set_caps(src_.get(), caps.get());
}

void AppSrc::set_time_format() {
  g_object_set(src_.get(), "format", GST_FORMAT_TIME, nullptr);
}

GstFlowReturn AppSrc::push(BufferPtr buffer) {
  return gst_app_src_push_buffer(src_.get(), buffer.release());
}

std::uint64_t AppSrc::queued_buffers() const {
  return gst_app_src_get_current_level_buffers(src_.get());
}

}  // namespace chat::media::gst
