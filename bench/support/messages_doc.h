// The engine benchmarks' chat document: 100k messages in 50 channels, each message a map with a
// text of 20 random words, an author, a timestamp and an empty reactions list, one change per
// message. The same seeds everywhere, so every benchmark measures the same document. Header
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/crdt/document.h"

namespace zarn_bench {

struct MessagesDoc {
  crdt::Document doc;
  std::size_t raw_text_bytes = 0;  // the messages' texts alone
};

// `vocabulary` (when given and not empty) replaces the 5,000 words of random letters: words
// are drawn from it uniformly, so a list with repeats draws them as often as they occur.
inline MessagesDoc build_messages_doc(int messages = 100000, int channels = 50,
                                      const std::vector<std::string>* vocabulary = nullptr) {
  std::mt19937 vocab_rng(7);
  std::vector<std::string> words;
  if (vocabulary && !vocabulary->empty()) {
    words = *vocabulary;
  } else {
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      const int len = 2 + static_cast<int>(vocab_rng() % 9);
      for (int k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + vocab_rng() % 26));
      words.push_back(std::move(w));
    }
  }
  std::mt19937 rng(11);
  MessagesDoc out;
  crdt::Document& doc = out.doc;
  auto root_map = *doc.put_object(crdt::ObjId::root(), "messages", crdt::ObjType::Map);
  std::vector<crdt::ObjId> lists;
  for (int c = 0; c < channels; ++c)
    lists.push_back(*doc.put_object(root_map, "c_" + std::to_string(c), crdt::ObjType::List));
  doc.commit({}, 0);
  for (int m = 0; m < messages; ++m) {
    const crdt::ObjId& list = lists[static_cast<std::size_t>(m % channels)];
    std::string body;
    for (int w = 0; w < 20; ++w) {
      if (w) body.push_back(' ');
      body += words[rng() % words.size()];
    }
    out.raw_text_bytes += body.size();
    auto msg = *doc.insert_object(list, doc.length(list), crdt::ObjType::Map);
    auto text = *doc.put_object(msg, "text", crdt::ObjType::Text);
    (void)doc.splice_text(text, 0, 0, body);
    (void)doc.put(msg, "author", "u_" + std::to_string(rng() % 40));
    (void)doc.put(msg, "ts", std::int64_t{1700000000 + m});
    (void)doc.put_object(msg, "reactions", crdt::ObjType::List);
    doc.commit({}, 1700000000 + m);
  }
  return out;
}

}  // namespace zarn_bench
