// GStreamer's process-wide initialisation. Any thread may call it, any number of times: once it
// has succeeded, later calls return at once. Callers keep the first outcome where it decides a
// feature (whether call sounds are enabled); every pipeline start calls it again.
#pragma once

#include "platform/base/result.h"

namespace chat::media::gst {

zarn::Result<void> initialize();

}  // namespace chat::media::gst
