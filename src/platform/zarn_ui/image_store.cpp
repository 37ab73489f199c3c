/*
 * Keeps decoded pictures by key, loads them on a fixed pool of worker threads, and evicts the
 * least recently read ready pictures when their pixel bytes pass the cache limit. get inserts a
 * Loading entry and queues a job on first sight, then returns whatever state the entry has now.
 * Workers take jobs, run the application's loader and the decoder outside the lock, then settle
 * the entry and call the wake callback. All shared state sits in Shared behind one mutex, and each
 * job carries its entry's generation, so results for a dropped or requeued entry are discarded.
 */
#include "platform/zarn_ui/image_store.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <cairo.h>

#include "platform/zarn_ui/painter.h"

namespace zarn_ui {

struct ImageStore::Shared {
  using Clock = std::chrono::steady_clock;

  struct Entry {
    ImageState state = ImageState::Loading;
    std::shared_ptr<const Image> image;
    std::string error;
    // Set only for loader errors and loader exceptions; a decode or validation failure stays
    // Failed until the key is invalidated.
    bool retryable = false;
    Clock::time_point failed_at;
    // Taken from tick on every get; eviction removes the smallest value, so the ready picture read
    // longest ago goes first.
    std::uint64_t last_used = 0;
    // Results of a load started before an invalidate carry an older generation and are dropped.
    std::uint64_t generation = 0;
  };
  struct Job {
    std::string key;
    std::uint64_t generation = 0;
  };
  struct Outcome {
    std::shared_ptr<const Image> image;
    std::string error;
    bool retryable = false;
  };

  ImageLoader loader;
  ImageStoreOptions options;

  mutable std::mutex mu;
  std::condition_variable work_cv;
  mutable std::condition_variable idle_cv;
  std::unordered_map<std::string, Entry> entries;
  std::deque<Job> queue;
  int running = 0;
  bool stopping = false;
  std::uint64_t tick = 0;
  std::uint64_t next_generation = 1;
  // Pixel bytes of all entries holding an image: settling adds to it, while eviction and
  // invalidate subtract from it.
  std::size_t bytes = 0;
  std::vector<std::thread> workers;

  // Idle means no queued job and no worker between taking a job and delivering its wake.
  bool idle_locked() const { return queue.empty() && running == 0; }

  void enqueue_locked(const std::string& key, Entry& entry) {
    entry.state = ImageState::Loading;
    entry.image.reset();
    entry.error.clear();
    // A new generation on every enqueue makes any older job for this key stale, including one for
    // an earlier failed attempt.
    entry.generation = next_generation++;
    queue.push_back(Job{key, entry.generation});
    work_cv.notify_one();
  }

  Outcome load(const std::string& key) {
    Outcome out;
    try {
      auto loaded = loader(key);
      if (!loaded) {
        out.error = loaded.error();
        out.retryable = true;
        return out;
      }
      // The loader returns either encoded bytes, which are decoded here under the store's limits,
      // or a picture it drew itself, which is only checked against those limits.
      if (auto* bytes = std::get_if<EncodedImage>(&*loaded)) {
        auto decoded = decode_image(*bytes, options.limits);
        if (!decoded) {
          out.error = decoded.error();
          return out;
        }
        out.image = std::make_shared<const Image>(std::move(decoded).value());
      } else {
        Image& drawn = std::get<Image>(*loaded);
        if (auto valid = validate_image(drawn, options.limits); !valid) {
          out.error = valid.error();
          return out;
        }
        out.image = std::make_shared<const Image>(std::move(drawn));
      }
    } catch (const std::exception& e) {
      // The loader is the application's code; a throw must not take the worker down with it.
      out.error = std::string("image loader failed: ") + e.what();
      out.retryable = true;
    }
    return out;
  }

  static std::size_t image_bytes(const Image& image) {
    return image.pixels.size() * sizeof(std::uint32_t);
  }

  // Each pass scans every entry for the ready picture with the lowest last_used, skipping keep so
  // the picture just settled never evicts itself. Example: with an 8 MB budget holding a ready 6
  // MB picture, a 4 MB picture settles, bytes reaches 10 MB, and the 6 MB entry is erased, leaving
  // 4 MB. If only keep and unready entries remain, the store stays over budget.
  void evict_locked(const std::string& keep) {
    while (bytes > options.cache_bytes) {
      auto victim = entries.end();
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->second.state != ImageState::Ready || it->first == keep) continue;
        if (victim == entries.end() || it->second.last_used < victim->second.last_used) victim = it;
      }
      if (victim == entries.end()) return;
      bytes -= image_bytes(*victim->second.image);
      entries.erase(victim);
    }
  }

  void settle_locked(const Job& job, Outcome outcome) {
    auto it = entries.find(job.key);
    // An entry that was invalidated, or requeued since this job was queued, ignores the outcome.
    if (it == entries.end() || it->second.generation != job.generation) return;
    Entry& entry = it->second;
    if (outcome.image) {
      entry.state = ImageState::Ready;
      bytes += image_bytes(*outcome.image);
      entry.image = std::move(outcome.image);
      evict_locked(job.key);
    } else {
      entry.state = ImageState::Failed;
      entry.error = std::move(outcome.error);
      entry.retryable = outcome.retryable;
      // failed_at is what get measures retry_after against.
      entry.failed_at = Clock::now();
    }
  }

  void run_worker() {
    std::unique_lock lock(mu);
    for (;;) {
      work_cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      Job job = std::move(queue.front());
      queue.pop_front();
      auto it = entries.find(job.key);
      // Stale jobs are skipped before running counts them, so they never delay idleness.
      if (it == entries.end() || it->second.generation != job.generation) continue;
      ++running;
      lock.unlock();
      Outcome outcome = load(job.key);
      lock.lock();
      settle_locked(job, std::move(outcome));
      // Copied under the lock, since set_wake may replace the callback from another thread while
      // this worker calls its copy.
      std::function<void()> wake = options.wake;
      lock.unlock();
      // Still counted as running until the wake is delivered, so whoever sees the store idle
      // has also been woken for everything it loaded.
      if (wake) wake();
      lock.lock();
      --running;
      if (idle_locked()) idle_cv.notify_all();
    }
  }
};

ImageStore::ImageStore(ImageLoader loader, ImageStoreOptions options)
    : shared_(std::make_unique<Shared>()) {
  shared_->loader = std::move(loader);
  shared_->options = std::move(options);
  // A workers count of zero or less still starts one thread.
  const int count = shared_->options.workers > 0 ? shared_->options.workers : 1;
  for (int i = 0; i < count; ++i) {
    // Workers hold the raw Shared pointer; the destructor joins them all before shared_ is
    // released.
    shared_->workers.emplace_back([s = shared_.get()] { s->run_worker(); });
  }
}

ImageStore::~ImageStore() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
    // Only jobs already running finish; they still settle and wake before the workers see stopping
    // and return.
    shared_->queue.clear();
  }
  shared_->work_cv.notify_all();
  for (auto& t : shared_->workers) t.join();
  // Releases anyone in block_until_idle. With the queue cleared and all workers joined, running is
  // 0, so the store reads as idle.
  shared_->idle_cv.notify_all();
}

ImageLookup ImageStore::get(const std::string& key) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mu);
  auto [it, inserted] = s.entries.try_emplace(key);
  Shared::Entry& entry = it->second;
  // Every lookup, the first included, refreshes last_used, so a picture read each frame stays
  // clear of eviction.
  entry.last_used = ++s.tick;
  if (inserted) {
    s.enqueue_locked(key, entry);
  } else if (entry.state == ImageState::Failed && entry.retryable &&
             Shared::Clock::now() - entry.failed_at >= s.options.retry_after) {
    s.enqueue_locked(key, entry);
  }
  return ImageLookup{entry.state, entry.image, entry.error};
}

bool ImageStore::is_idle() const {
  std::lock_guard lock(shared_->mu);
  return shared_->idle_locked();
}

bool ImageStore::block_until_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mu);
  return shared_->idle_cv.wait_for(lock, limit, [&] { return shared_->idle_locked(); });
}

void ImageStore::invalidate(const std::string& key) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mu);
  auto it = s.entries.find(key);
  if (it == s.entries.end()) return;
  // Only a Ready entry holds an image, so bytes falls by exactly what settling added. The next get
  // for the key starts a fresh load.
  if (it->second.image) s.bytes -= Shared::image_bytes(*it->second.image);
  // A queued or running job for it finds no matching entry and is dropped.
  s.entries.erase(it);
}

void ImageStore::set_wake(std::function<void()> wake) {
  std::lock_guard lock(shared_->mu);
  shared_->options.wake = std::move(wake);
}

std::size_t ImageStore::cached_bytes() const {
  std::lock_guard lock(shared_->mu);
  return shared_->bytes;
}

namespace image_store {

void paint_image_cover(Painter& painter, const Image& image, const Rect& rect,
                       double corner_radius) {
  // With limits at the type maximums, only the checks that do not depend on size limits remain; a
  // picture that fails them is simply not drawn.
  if (!validate_image(image, DecodeLimits{INT32_MAX, INT64_MAX})) return;
  // Cairo reads the packed rows directly, so a width whose cairo stride is not 4 × width is
  // skipped rather than drawn with the wrong row length.
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width) != image.stride()) return;
  // The surface stays with the picture, so the scaled copies the painter keeps on it are reused
  // from frame to frame.
  auto& slot = image.paint_cache.slot;
  // The surface is made once per picture and dropped with its paint cache, which sits before the
  // pixels it points into.
  if (!slot) {
    // Cairo never writes to a source surface; the cast only satisfies its signature.
    cairo_surface_t* made = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(image.data()), CAIRO_FORMAT_ARGB32, image.width, image.height,
        image.stride());
    // Finishing detaches any snapshot a recording target took, so none outlives the pixels.
    slot = std::shared_ptr<void>(made, [](void* s) {
      auto* surface = static_cast<cairo_surface_t*>(s);
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
    });
  }
  painter.draw_image(static_cast<cairo_surface_t*>(slot.get()), rect, ImageFit::Cover,
                     corner_radius);
}

}  // namespace image_store
}  // namespace zarn_ui
