/*
 * Wraps a parsed pipeline so that the owning thread never waits. parse() installs a sync bus
 * handler that records the first error and end-of-stream in Shared. request_state() records the
 * wanted state and queues at most one run_state_job on the element's task pool; that job applies
 * states until wanted and applied agree. status() copies Shared's record under its mutex. The bus
 * handler and each queued job hold their own SharedPtr, so Shared lives until the last of the
 * owner, the handler and the job lets go.
 */
#include "media/gst/pipeline.h"

#include <mutex>

namespace chat::media::gst {

// What the UI thread, the task pool and the streaming threads that post messages share.
struct Pipeline::Shared {
  std::mutex mu;
  GstState wanted = GST_STATE_NULL;
  // The state last passed to gst_element_set_state, set even when the change failed, so a refused
  // state is not retried forever.
  GstState applied = GST_STATE_NULL;
  // True from the moment a job is queued until it has applied every request, so each pipeline has
  // at most one job at a time.
  bool job_queued = false;
  Status status;
  std::shared_ptr<StateJobs> jobs;
};

namespace {

using SharedPtr = std::shared_ptr<Pipeline::Shared>;

std::string error_text(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = error ? error->message : "unknown error";
  if (GST_MESSAGE_SRC(message)) {
    text += std::string(" (") + GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) + ")";
  }
  if (error) g_error_free(error);
  g_free(debug);
  return text;
}

// On the posting thread. Nothing is queued on the bus, so an unread bus never grows. A sync
// handler that drops a message owns it and must release it.
GstBusSyncReply on_message(GstBus*, GstMessage* message, gpointer data) {
  auto& shared = **static_cast<SharedPtr*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      std::string text = error_text(message);
      std::lock_guard lock(shared.mu);
      // Only the first error is kept; later ones are dropped.
      if (!shared.status.error) shared.status.error = std::move(text);
      break;
    }
    case GST_MESSAGE_EOS: {
      std::lock_guard lock(shared.mu);
      shared.status.ended = true;
      break;
    }
    default:
      break;
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

void delete_shared(gpointer data) {
  delete static_cast<SharedPtr*>(data);
}

// On the task pool: applies the wanted state until it stops changing, so requests made while a
// change is under way are applied after it, in order.
void run_state_job(GstElement* element, gpointer data) {
  auto& shared = **static_cast<SharedPtr*>(data);
  std::unique_lock lock(shared.mu);
  while (shared.applied != shared.wanted) {
    const GstState target = shared.wanted;
    // The lock is released during the change, so a request_state call from the owning thread never
    // waits on a slow device. For example, if release() sets wanted to NULL while PLAYING is being
    // applied, the loop sees that applied (PLAYING) differs from wanted (NULL) and applies NULL
    // next.
    lock.unlock();
    const GstStateChangeReturn result = gst_element_set_state(element, target);
    lock.lock();
    shared.applied = target;
    if (result == GST_STATE_CHANGE_FAILURE && !shared.status.error) {
      shared.status.error =
          std::string("cannot change to state ") + gst_element_state_get_name(target);
    }
  }
  // Cleared under the lock, so a later request_state that sees it false queues a fresh job.
  // finished() balances the started() made when this job was queued.
  shared.job_queued = false;
  if (shared.jobs) shared.jobs->finished();
}

}  // namespace

zarn::Result<Pipeline> Pipeline::parse(const std::string& description,
                                       std::shared_ptr<StateJobs> jobs) {
  GError* error = nullptr;
  GstElement* parsed =
      gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  // A parsed pipeline may come back with a floating reference; ref_sink makes it the reference
  // ElementPtr owns and releases.
  ElementPtr element(parsed ? GST_ELEMENT(gst_object_ref_sink(parsed)) : nullptr);
  // With fatal errors set, an error fails the parse even when an element came back; that element
  // is then released on return.
  if (!element || error) {
    std::string text = "cannot build pipeline";
    if (error) {
      text += std::string(": ") + error->message;
      g_error_free(error);
    }
    return zarn::make_error(std::move(text));
  }
  if (!GST_IS_PIPELINE(element.get())) {
    return zarn::make_error("not a pipeline: " + description);
  }
  auto shared = std::make_shared<Shared>();
  shared->jobs = std::move(jobs);
  BusPtr bus(gst_element_get_bus(element.get()));
  // The handler gets its own SharedPtr, freed by delete_shared when the handler is replaced or the
  // bus goes; the local bus reference is dropped at the end of this scope.
  gst_bus_set_sync_handler(bus.get(), &on_message, new SharedPtr(shared), &delete_shared);
  return Pipeline(std::move(element), std::move(shared));
}

Pipeline& Pipeline::operator=(Pipeline&& other) noexcept {
  // release() sends the old pipeline towards the null state before this one takes over the other's
  // element and Shared.
  if (this != &other) {
    release();
    element_ = std::move(other.element_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

Pipeline::~Pipeline() {
  release();
}

void Pipeline::release() {
  // A moved-from pipeline has no element and no Shared, so there is nothing to stop.
  if (!element_) return;
  request_state(GST_STATE_NULL);
  // A queued job holds its own reference: the last one goes once the null state is reached.
  element_.reset();
  shared_.reset();
}

void Pipeline::request_state(GstState state) {
  std::lock_guard lock(shared_->mu);
  shared_->wanted = state;
  // A queued job already picks up the new wanted state, and a state that is already applied needs
  // no job; a second play() while PLAYING is applied returns at once.
  if (shared_->job_queued || shared_->applied == state) return;
  shared_->job_queued = true;
  // Counted before the job is queued, so the job's finished() can never run before this started().
  if (shared_->jobs) shared_->jobs->started();
  gst_element_call_async(element_.get(), &run_state_job, new SharedPtr(shared_), &delete_shared);
}

void Pipeline::play() {
  request_state(GST_STATE_PLAYING);
}

Pipeline::Status Pipeline::status() const {
  std::lock_guard lock(shared_->mu);
  return shared_->status;
}

zarn::Result<ElementPtr> Pipeline::element(const char* name) const {
  // The lookup returns a new reference, which ElementPtr owns.
  ElementPtr found(gst_bin_get_by_name(GST_BIN(element_.get()), name));
  if (!found) return zarn::make_error(std::string("no element named ") + name);
  return found;
}

zarn::Result<ElementPtr> Pipeline::sink() const {
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(element_.get()));
  GValue item = G_VALUE_INIT;
  ElementPtr found;
  // Only the first sink is taken. ref() adds our own reference before g_value_unset drops the
  // iterator's.
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    found = ref(GST_ELEMENT(g_value_get_object(&item)));
    g_value_unset(&item);
  }
  gst_iterator_free(it);
  if (!found) return zarn::make_error("the pipeline has no sink");
  return found;
}

zarn::Result<AppSink> Pipeline::app_sink(const char* name) const {
  auto found = element(name);
  if (!found) return std::move(found).take_error();
  if (!GST_IS_APP_SINK(found->get())) {
    return zarn::make_error(std::string(name) + " is not an app sink");
  }
  // release() moves the lookup's reference into the AppSink without another ref.
  return AppSink(ObjectPtr<GstAppSink>(GST_APP_SINK(found->release())));
}

zarn::Result<AppSrc> Pipeline::app_src(const char* name) const {
  auto found = element(name);
  if (!found) return std::move(found).take_error();
  if (!GST_IS_APP_SRC(found->get())) {
    return zarn::make_error(std::string(name) + " is not an app source");
  }
  return AppSrc(ObjectPtr<GstAppSrc>(GST_APP_SRC(found->release())));
}

}  // namespace chat::media::gst
