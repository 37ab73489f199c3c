/*
 * Notices go from show into a mutex-guarded queue, trimmed to kMaxWaiting, and show then asks the
 * notifier thread's GLib context to run show_waiting. That thread, started in the constructor,
 * runs run(): it initialises libnotify, spins the loop, and afterwards releases the kept
 * notifications. A click runs on that thread too; it appends the notification's key to clicked
 * under the same mutex and calls the waker, and take_clicked hands the keys over. The destructor
 * queues a quit on the loop and joins the thread before freeing the loop and context.
 */
#include "platform/zarn_ui/notify/notifier.h"

#include <libnotify/notify.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zarn_ui::notify {

namespace {
// With eight waiting, a ninth show drops the oldest, so a burst before the thread drains keeps the
// last eight.
constexpr std::size_t kMaxWaiting = 8;
}  // namespace

struct Notifier::Impl {
  std::string app_name;
  std::function<void()> waker;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::atomic<std::size_t> delivered{0};

  std::mutex mu;
  std::deque<Notice> waiting;
  std::vector<std::string> clicked;

  // notifier thread only
  bool ready = false;
  std::vector<NotifyNotification*> shown;  // kept so their click signals can still arrive

  void run() {
    g_main_context_push_thread_default(context);
    // When init fails, ready stays false: notices are still counted as delivered but never shown.
    ready = notify_init(app_name.c_str());
    g_main_loop_run(loop);
    for (NotifyNotification* n : shown) g_object_unref(n);
    shown.clear();
    if (ready) notify_uninit();
    g_main_context_pop_thread_default(context);
  }

  void show_waiting() {
    std::deque<Notice> batch;
    {
      std::lock_guard lock(mu);
      // Swapping out the whole queue lets the D-Bus calls below run without holding mu.
      batch.swap(waiting);
    }
    for (Notice& n : batch) {
      delivered.fetch_add(1);
      if (!ready) continue;
      NotifyNotification* note = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
      // The key lives on the heap with the pair below, and the pair's destroy callback frees both.
      auto* key = new std::string(std::move(n.key));
      notify_notification_add_action(
          note, "default", "Show",
          [](NotifyNotification*, char*, gpointer data) {
            auto* self_key = static_cast<std::pair<Impl*, std::string*>*>(data);
            {
              std::lock_guard lock(self_key->first->mu);
              self_key->first->clicked.push_back(*self_key->second);
            }
            if (self_key->first->waker) self_key->first->waker();
          },
          new std::pair<Impl*, std::string*>(this, key),
          [](gpointer data) {
            auto* p = static_cast<std::pair<Impl*, std::string*>*>(data);
            delete p->second;
            delete p;
          });
      GError* error = nullptr;
      if (!notify_notification_show(note, &error)) {
        g_clear_error(&error);
        g_object_unref(note);
        continue;
      }
      shown.push_back(note);
      // Old notifications are forgotten by the service anyway; keep a bounded few.
      if (shown.size() > 32) {
        g_object_unref(shown.front());
        shown.erase(shown.begin());
      }
    }
  }
};

Notifier::Notifier(std::string app_name, std::function<void()> waker)
    : impl_(std::make_shared<Impl>()) {
  impl_->app_name = std::move(app_name);
  impl_->waker = std::move(waker);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  // A raw pointer is safe here because the destructor joins this thread before impl_ is released.
  impl_->thread = std::thread([raw = impl_.get()] { raw->run(); });
}

Notifier::~Notifier() {
  // The quit must run on the loop's own context, so it is queued there rather than called
  // directly.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

void Notifier::show(Notice notice) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->waiting.push_back(std::move(notice));
    while (impl_->waiting.size() > kMaxWaiting) impl_->waiting.pop_front();
  }
  g_main_context_invoke(
      impl_->context,
      [](gpointer self) -> gboolean {
        static_cast<Impl*>(self)->show_waiting();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

std::vector<std::string> Notifier::take_clicked() {
  std::lock_guard lock(impl_->mu);
  return std::exchange(impl_->clicked, {});
}

std::size_t Notifier::delivered() const {
  return impl_->delivered.load();
}

}  // namespace zarn_ui::notify
