#include "calls/gst/gst_audio_media.h"
