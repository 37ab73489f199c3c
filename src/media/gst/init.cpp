#include "media/gst/init.h"

#include <gst/gst.h>

#include <string>

namespace chat::media::gst {

zarn::Result<void> initialize() {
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
