// Owning pointers for GStreamer objects: each holds one reference and drops it on destruction, so
// every object a caller receives with a reference (a "transfer full" return) is released exactly
// once. ObjectPtr is for GstObject types (elements, pads, buses), MiniPtr for mini objects
// (samples, buffers, caps, messages). Header-only; any thread, as GStreamer's refcounts are.
#pragma once

#include <gst/gst.h>

#include <memory>

namespace chat::media::gst {

struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
struct MiniObjectUnref {
  void operator()(gpointer object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }
};

template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
template <typename T>
using MiniPtr = std::unique_ptr<T, MiniObjectUnref>;

using ElementPtr = ObjectPtr<GstElement>;
using PadPtr = ObjectPtr<GstPad>;
using BusPtr = ObjectPtr<GstBus>;
using SamplePtr = MiniPtr<GstSample>;
using BufferPtr = MiniPtr<GstBuffer>;
using CapsPtr = MiniPtr<GstCaps>;

// Takes a second reference to an object someone else owns.
template <typename T>
ObjectPtr<T> ref(T* object) {
  return ObjectPtr<T>(object ? static_cast<T*>(gst_object_ref(object)) : nullptr);
}

}  // namespace chat::media::gst
