// A workspace document of 100k messages in 50 channels (12 words each from a vocabulary of
// 18, a fifth of them thread replies) for the benchmarks that need a big document. Built once
// per process. Header only; benchmark threads.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "document/access.h"
#include "document/entities.h"
#include "document/messages.h"
#include "document/read_model.h"

namespace zarn_bench {

inline constexpr int kBigChannels = 50;
inline constexpr int kBigMessages = 100000;

inline const char* const kBigWords[] = {"render", "layout", "pixel",  "merge",  "review", "deploy",
                                        "theme",  "shadow", "kernel", "socket", "frame",  "buffer",
                                        "audio",  "camera", "thread", "cursor", "design", "sprint"};

// The record writer's duplicate-id check reads every message id, so 100k posts through it
// take quadratic time; this writes the same layout directly.
inline void append_big_message(crdt::Document& d, const crdt::ObjId& list,
                               const chat::document::MessageRecord& m) {
  using namespace chat::document;
  const crdt::ObjId obj = append_map(d, list, "insert msg");
  put_str(d, obj, "id", m.id);
  put_str(d, obj, "author", m.author);
  put_int(d, obj, "ts", m.ts);
  put_str(d, obj, "parent", m.parent.value_or(std::string()));
  put_bool(d, obj, "edited", false);
  const crdt::ObjId text = ensure_text(d, obj, "text");
  (void)d.splice_text(text, 0, 0, m.text);
  ensure_list(d, obj, "reactions");
  ensure_list(d, obj, "mentions");
  ensure_list(d, obj, "history");
}

inline crdt::Document make_big_workspace() {
  using namespace chat::document;
  crdt::Document d;
  std::mt19937 rng(7);
  write_workspace(d, WorkspaceRecord{"ws_main", "Main", "MA", 0, 0});
  for (int u = 0; u < 20; ++u) {
    const std::string id = "u_" + std::to_string(u);
    write_user(d, UserRecord{id, "User " + std::to_string(u), "U", u % 8, Presence::Online, false});
  }
  for (int c = 0; c < kBigChannels; ++c) {
    write_channel(
        d, ChannelRecord{"c_" + std::to_string(c), "ws_main", "cat", "channel-" + std::to_string(c),
                         "topic", ChannelKind::Text, c, false});
  }
  d.commit();
  const crdt::ObjId root_messages = ensure_map(d, crdt::ObjId::root(), kMessages);
  std::vector<crdt::ObjId> lists;
  for (int c = 0; c < kBigChannels; ++c) {
    lists.push_back(ensure_list(d, root_messages, "c_" + std::to_string(c)));
  }
  for (int i = 0; i < kBigMessages; ++i) {
    MessageRecord m;
    m.id = "m_" + std::to_string(i);
    m.author = "u_" + std::to_string(rng() % 20);
    m.ts = 1700000000 + i;
    for (int w = 0; w < 12; ++w) {
      if (w) m.text += ' ';
      m.text += kBigWords[rng() % std::size(kBigWords)];
    }
    if (i % 5 == 4) m.parent = "m_" + std::to_string(i - 1);
    append_big_message(d, lists[static_cast<std::size_t>(i % kBigChannels)], m);
    if (i % 1000 == 999) d.commit();
  }
  d.commit();
  return d;
}

inline chat::document::ReadModel big_model(const crdt::Document& d) {
  chat::document::ReadModelInputs in;
  in.selection = chat::document::Selection{"ws_main", "ws_main", "c_0", std::nullopt};
  in.local = chat::document::LocalUser{"u_0", "User 0", "U", 0};
  in.all_messages = chat::document::AllMessages::Skip;
  return chat::document::rebuild_read_model(d, in);
}

}  // namespace zarn_bench
