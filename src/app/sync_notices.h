// Which messages that arrive from other devices are worth a desktop notification: those that
// mention the local user, and replies in threads the local user wrote in (the root or a reply).
// The watcher remembers each channel's message count so that after a change it reads only the
// messages that came since. UI thread only (it reads the document).
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/crdt/document.h"

namespace chat::app {

struct MessageNotice {
  std::string channel;
  std::string message;
  std::string thread_root;  // empty for a top-level message
  std::string author;
  std::string text;
  bool mention = false;  // else a reply in one of the user's threads
};

class MessageWatcher {
 public:
  // Takes the document as it is now as already seen.
  void reset(const crdt::Document& doc);
  // The messages added since the last look that concern `me` and were written by someone else.
  std::vector<MessageNotice> look(const crdt::Document& doc, const std::string& me);

 private:
  std::map<std::string, std::size_t, std::less<>> counts_;
  // Ids among the last messages read, so messages that merged in before others are not told
  // twice; the oldest go first, a few per look (letting thousands go at once stalls a frame).
  std::set<std::string, std::less<>> recent_;
  std::deque<std::set<std::string, std::less<>>::iterator> recent_order_;
};

}  // namespace chat::app
