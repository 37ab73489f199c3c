// Notifier: desktop notifications through the session's notification service (libnotify).
// Showing one talks to the service over D-Bus, so it runs on the notifier's own thread with its
// own GLib context; a click on a notification comes back as its key through `take_clicked`,
// and the waker tells the UI loop to look. Without a service nothing is shown and nothing fails.
// Create, show and take on one thread (the UI thread); the waker runs on the notifier's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn_ui::notify {

struct Notice {
  std::string title;
  std::string body;
  std::string key;  // handed back when the notification is clicked
};

class Notifier {
 public:
  Notifier(std::string app_name, std::function<void()> waker);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Queued; never waits. At most a few are kept waiting, the oldest dropped first.
  void show(Notice notice);
  // Keys of the notifications clicked since the last call, oldest first.
  std::vector<std::string> take_clicked();
  // Notices handed to the service so far (shown or refused); for status and tests.
  std::size_t delivered() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarn_ui::notify
