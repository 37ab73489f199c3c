#include "media/gst/app_sink.h"

namespace chat::media::gst {
namespace {

GstFlowReturn on_new_sample(GstAppSink*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return GST_FLOW_OK;
}

void delete_callback(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

SamplePtr AppSink::try_pull() {
  return SamplePtr(gst_app_sink_try_pull_sample(sink_.get(), 0));
}

void AppSink::on_sample(std::function<void()> ready) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &on_new_sample;
  // The sink owns the copy and frees it when the callbacks are replaced or the sink goes.
  gst_app_sink_set_callbacks(sink_.get(), &callbacks, new std::function<void()>(std::move(ready)),
                             &delete_callback);
}

}  // namespace chat::media::gst
