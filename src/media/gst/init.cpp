#include "media/gst/init.h"

#include <gst/gst.h>

#include <string>

#include "media/gst/opus_sizes.h"

namespace chat::media::gst {

zarn::Result<void> initialize() {
  // Once, and for its side effect: the call links the coder size cache into every program that
  // starts pipelines.
  [[maybe_unused]] static const bool opus_sizes = opus_sizes_remembered();
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error)) return zarn::ok();
  std::string message = "cannot initialise GStreamer";
  if (error) {
    message += std::string(": ") + error->message;
    g_error_free(error);
  }
  return zarn::make_error(std::move(message));
}

}  // namespace chat::media::gst
