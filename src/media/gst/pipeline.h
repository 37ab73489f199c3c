// Pipeline: one GStreamer pipeline parsed from a textual description, owned by one thread (the
// UI thread for media). No call here waits for a device or a streaming thread: state changes run
// on GStreamer's own task pool, one at a time and in the order asked for, and bus messages are
// recorded as they are posted, then read here without waiting. Destruction asks for the null
// state and lets go; the task pool drops the last reference once the pipeline has reached it,
// so a pipeline never leaks and never dies while playing.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <optional>
#include <string>

#include "media/gst/app_sink.h"
#include "media/gst/app_src.h"
#include "media/gst/handle.h"
#include "media/gst/state_jobs.h"
#include "platform/base/result.h"

namespace chat::media::gst {

class Pipeline {
 public:
  // An error when `description` does not parse, names an element that is not installed, or
  // describes something other than a pipeline.
  static zarn::Result<Pipeline> parse(const std::string& description,
                                      std::shared_ptr<StateJobs> jobs = nullptr);

  Pipeline(Pipeline&&) noexcept = default;
  Pipeline& operator=(Pipeline&& other) noexcept;
  ~Pipeline();

  // The element called `name`, with a reference of its own.
  zarn::Result<ElementPtr> element(const char* name) const;
  zarn::Result<AppSink> app_sink(const char* name) const;
  zarn::Result<AppSrc> app_src(const char* name) const;
  // The pipeline's sink element (the first one found, when it has several).
  zarn::Result<ElementPtr> sink() const;

  // Asks for the playing state; returns at once.
  void play();

  struct Status {
    // The first error posted on the bus, or a state change the pipeline refused.
    std::optional<std::string> error;
    // The stream has ended (every sink saw its end).
    bool ended = false;
  };
  Status status() const;

  // Borrowed, for inspection (probes, element lookups); the Pipeline keeps ownership.
  GstElement* get() const { return element_.get(); }

  // State shared with GStreamer's threads; defined in the .cpp.
  struct Shared;

 private:
  Pipeline(ElementPtr element, std::shared_ptr<Shared> shared)
      : element_(std::move(element)), shared_(std::move(shared)) {}
  void request_state(GstState state);
  void release();

  ElementPtr element_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace chat::media::gst
