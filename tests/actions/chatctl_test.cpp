// End-to-end runs of the chatctl binary against a document file in a temporary folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "actions/dispatch.h"
#include "document/dump.h"
#include "document/messages.h"
#include "document/seed.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/persist/persist.h"

namespace {

namespace fs = std::filesystem;
using Json = chat::document::Json;

// Reads the whole file as bytes; a missing file yields an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Overwrites the file with `text`, byte for byte.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class ChatctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so each test gets a fresh folder.
    std::string tmpl = (fs::temp_directory_path() / "chatctl-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // Only a path; the tests that never seed check that the file never appears.
    doc_path = dir / "workspace.automerge";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of teardown.
    fs::remove_all(dir, ec);
  }

  struct Run {
    int status = -1;
    std::string out;
    std::string err;
  };
  // Runs chatctl with `args`, feeding `input` on stdin.
  Run run(const std::string& args, const std::string& input = "") {
    spit(dir / "stdin.txt", input);
    // `args` is spliced in unquoted, so callers quote their own paths, as on_doc does. Stdin comes
    // from a file and stdout and stderr go to files, so both streams are read back whole.
    const std::string cmd = std::string("'") + ZARN_CHATCTL_PATH + "' " + args + " < '" +
                            (dir / "stdin.txt").string() + "' > '" + (dir / "stdout.txt").string() +
                            "' 2> '" + (dir / "stderr.txt").string() + "'";
    const int raw = std::system(cmd.c_str());
    Run r;
    // std::system returns a wait status; a child killed by a signal reports -1 here.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "stdout.txt");
    r.err = slurp(dir / "stderr.txt");
    return r;
  }
  std::string on_doc(const std::string& command) {
    return "--doc '" + doc_path.string() + "' " + command;
  }

  fs::path dir;
  fs::path doc_path;
};

// Decoding drops unknown fields such as "extra" and prints compact canonical JSON. A malformed
// action exits 2 and explains the failure on stdout, naming the field path.
TEST_F(ChatctlTest, DecodePrintsTheCanonicalFormOrTheError) {
  auto ok = run("decode", R"( { "DeleteCategory" : { "extra": [1], "id": "cat_1" } } )");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\"DeleteCategory\":{\"id\":\"cat_1\"}}\n");

  auto sent =
      run("decode", R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t"}})");
  EXPECT_EQ(sent.status, 0);
  // Optional fields absent from the input are printed with their defaults: null or an empty list.
  EXPECT_EQ(
      sent.out,
      "{\"SendMessage\":{\"channel\":\"c\",\"id\":\"m\",\"author\":\"u\",\"ts\":1,\"text\":\"t\","
      "\"parent\":null,\"attachment\":null,\"mentions\":[],\"reference\":null}}\n");

  auto bad = run("decode", R"({"DeleteCategory":{}})");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("DeleteCategory.id: missing required field"), std::string::npos)
      << bad.out;
  EXPECT_FALSE(fs::exists(doc_path)) << "decode never touches a document";
}

TEST_F(ChatctlTest, SeedApplyDump) {
  auto seeded = run(on_doc("seed demo"));
  ASSERT_EQ(seeded.status, 0) << seeded.err;

  // Nine actions and one blank line. The blank line gets no answer, so answers 0 to 8 follow the
  // actions in order, and "Nope" is answer 3.
  const std::string batch =
      R"({"SendMessage":{"channel":"c_general","id":"m_e2e","author":"u_me","ts":1782480000,"text":"hi @Lena","mentions":[{"user":"u_lena","start":3,"len":5,"is_agent":false}]}})"
      "\n"
      R"({"AddReaction":{"channel":"c_general","msg":"m_e2e","emoji":"🎉","user":"u_lena"}})"
      "\n\n"
      R"({"EditMessage":{"channel":"c_general","id":"m_e2e","text":"hi again @Lena","ts":1782480060}})"
      "\n"
      R"({"Nope":{}})"
      "\n"
      R"({"CreateChannel":{"workspace":"ws_acme","category":"cat_acme_main","id":"c_e2e","name":"e2e","kind":"Text"}})"
      "\n"
      R"({"MarkRead":{"channel":"c_general","user":"u_me","count":-1}})"
      "\n"
      R"({"JoinCall":{"channel":"c_huddle","user":"u_me"}})"
      "\n"
      R"({"SetCallTicket":{"channel":"c_huddle","user":"u_me","ticket":"tkt-1"}})"
      "\n"
      R"({"SendMessage":{"channel":"c_general","id":"m.bad","author":"u_me","ts":1,"text":"dropped"}})"
      "\n";
  auto applied = run(on_doc("apply"), batch);
  // Exit 2 reports that a line failed; the lines that did apply stay applied.
  EXPECT_EQ(applied.status, 2) << "one line did not decode";
  std::istringstream lines(applied.out);
  std::vector<std::string> out;
  for (std::string l; std::getline(lines, l);) out.push_back(l);
  ASSERT_EQ(out.size(), 9u) << applied.out;
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i], "ok");
  }
  // The last line decodes but is refused when applied because of its id, and its message never
  // lands.
  EXPECT_TRUE(out[8].starts_with("not applied: a message id is")) << out[8];
  EXPECT_NE(out[3].find("chat.action"), std::string::npos) << out[3];
  EXPECT_NE(out[3].find("unknown variant \"Nope\""), std::string::npos) << out[3];

  auto dumped = run(on_doc("dump"));
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  auto parsed = chat::document::parse_strict_json(dumped.out);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const Json& d = *parsed;

  const auto& general = d["messages"]["c_general"];
  ASSERT_TRUE(general.is_array());
  // The edit moves the earlier text into history with the edit's ts, keeps the message's own ts
  // and sets edited. The mention's is_agent is dumped as "agent", and a top-level message has an
  // empty parent.
  EXPECT_EQ(general.back(), Json::parse(R"({
    "author": "u_me", "edited": true,
    "history": [{"text": "hi @Lena", "ts": 1782480060}],
    "id": "m_e2e",
    "mentions": [{"agent": false, "len": 5, "start": 3, "user": "u_lena"}],
    "parent": "", "reactions": [{"emoji": "🎉", "user": "u_lena"}],
    "text": "hi again @Lena", "ts": 1782480000})"));
  for (const auto& m : general) EXPECT_NE(m["id"], "m.bad");

  // The kind is dumped in lower case and the topic defaults to empty.
  EXPECT_EQ(d["channels"]["c_e2e"], Json::parse(R"({"category": "cat_acme_main", "kind": "text",
    "name": "e2e", "order": 4, "topic": "", "workspace": "ws_acme"})"));
  // MarkRead stores the count as given, even -1.
  EXPECT_EQ(d["read"]["u_me"]["c_general"], -1);
  EXPECT_EQ(d["voice"]["c_huddle"]["u_me"], Json::parse(R"({"audio_only": false,
    "deafened": false, "muted": false, "sharing": false, "talking": false, "ticket": "tkt-1"})"));

  // Everything else is the demonstration content as seeded in process.
  crdt::Document reference;
  chat::document::write_demo_content(reference);
  const Json expected = chat::document::dump_document(reference);
  for (const char* key : {"workspaces", "categories", "users", "seeded"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(d[key], expected[key]);
  }
  Json channels = d["channels"];
  channels.erase("c_e2e");
  EXPECT_EQ(channels, expected["channels"]);
}

// One newline-terminated SendMessage line for c_general from u_me at a fixed ts, since apply reads
// one action per line.
std::string send_line(const std::string& id, const std::string& text) {
  Json line = {{"SendMessage",
                {{"channel", "c_general"},
                 {"id", id},
                 {"author", "u_me"},
                 {"ts", 1782480000},
                 {"text", text}}}};
  return line.dump() + "\n";
}

TEST_F(ChatctlTest, AMessageOverTheLimitIsNotAppliedAndSaysWhy) {
  ASSERT_EQ(run(on_doc("seed demo")).status, 0);
  const struct {
    const char* id;
    std::size_t bytes;
    bool kept;
  } cases[] = {
      {"m_at_limit", 65536, true}, {"m_over", 65537, false}, {"m_way_over", 1 << 20, false}};
  std::string input;
  for (const auto& c : cases) input += send_line(c.id, std::string(c.bytes, 'x'));
  auto r = run(on_doc("apply"), input);
  EXPECT_EQ(r.status, 2) << "a line was not applied";
  std::istringstream lines(r.out);
  std::vector<std::string> out;
  for (std::string l; std::getline(lines, l);) out.push_back(l);
  ASSERT_EQ(out.size(), std::size(cases)) << r.out;
  EXPECT_EQ(out[0], "ok");
  EXPECT_NE(out[1].find("the text is 65537 bytes; a message holds at most 65536"),
            std::string::npos)
      << out[1];
  EXPECT_NE(out[2].find("the text is 1048576 bytes"), std::string::npos) << out[2];

  // Reopens the file after chatctl has exited to see which messages were saved.
  auto opened = zarn_ui::persist::open_migrating({"test"}, {}, doc_path);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  zarn_ui::DocumentHost host(std::move(opened).value(), chat::actions::chat_action_registry());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(chat::document::find_message(host.doc(), "c_general", c.id).has_value(), c.kept);
  }
}

// chatctl apply fed through a pipe, answering on another; killed with SIGKILL.
class ApplyChild {
 public:
  // The child's stdin is the `in` pipe and its stdout the `out` pipe. The parent keeps only in's
  // write end and out's read end, so a read sees end of file once the child dies. If a pipe fails,
  // the descriptors stay -1 and write returns false.
  ApplyChild(const fs::path& doc) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(ZARN_CHATCTL_PATH, "chatctl", "--doc", doc.c_str(), "apply", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // Kills and reaps the child before closing its pipes.
  ~ApplyChild() {
    kill();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  // Loops over partial writes; returns false on an error or a zero-length write.
  bool write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next answer line; none after 20 s or when the child ends.
  std::optional<std::string> answer() {
    // Buffers whatever a read returns and hands out one line per call, even when one read brings
    // many answers.
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      // Waits at most 20000 ms; a timeout or a poll error gives no answer.
      if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      // A read of 0 means the child closed its stdout.
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // SIGKILL gives the child no chance to finish a save. waitpid reaps it, and setting pid_ to -1
  // makes later calls do nothing.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Every line answered "ok" must be found after reopening, however abruptly the writer died.
TEST_F(ChatctlTest, EveryAcknowledgedLineSurvivesAKill) {
  ASSERT_EQ(run(on_doc("seed demo")).status, 0);
  std::vector<std::string> acknowledged;
  int next = 0;
  // Lines one at a time, then in bursts that arrive as one read: the kill lands at a different
  // point of applying and saving each round.
  for (const int burst : {1, 1, 7, 50, 400}) {
    SCOPED_TRACE(burst);
    // A fresh child on the same document each burst, so `acknowledged` grows across bursts and
    // earlier lines must survive the later kills too.
    ApplyChild child(doc_path);
    for (int round = 0; round < 3; ++round) {
      std::string input;
      std::vector<std::string> ids;
      for (int i = 0; i < burst; ++i) {
        // `next` runs across all bursts, so every id is unique in the test.
        ids.push_back("m_kill_" + std::to_string(next++));
        input += send_line(ids.back(), "line " + ids.back());
      }
      ASSERT_TRUE(child.write(input));
      // Half the answers of the last round are awaited; the rest are in flight at the kill.
      const std::size_t wait = round == 2 ? ids.size() / 2 : ids.size();
      for (std::size_t i = 0; i < wait; ++i) {
        auto a = child.answer();
        ASSERT_TRUE(a.has_value());
        ASSERT_EQ(*a, "ok");
        // Answers come back in line order, so the i-th answer belongs to ids[i].
        acknowledged.push_back(ids[i]);
      }
    }
    child.kill();
    auto opened = zarn_ui::persist::open_migrating({"test"}, {}, doc_path);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    zarn_ui::DocumentHost host(std::move(opened).value(), chat::actions::chat_action_registry());
    for (const auto& id : acknowledged) {
      EXPECT_TRUE(chat::document::find_message(host.doc(), "c_general", id).has_value())
          << id << " was acknowledged, then lost";
    }
  }
}

TEST_F(ChatctlTest, ALockedDocumentIsRefusedAndUnchanged) {
  ASSERT_EQ(run(on_doc("seed demo")).status, 0);
  const std::string before = slurp(doc_path);
  {
    // While `held` is open in this process, chatctl exits 1 with a "chatctl:" message on stderr
    // and nothing on stdout, and seeding is refused as well.
    auto held = zarn_ui::persist::open_migrating({"test"}, {}, doc_path);
    ASSERT_TRUE(held.has_value()) << held.error();
    auto r = run(on_doc("apply"), R"({"JoinCall":{"channel":"c_huddle","user":"u_x"}})"
                                  "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("chatctl:"), std::string::npos);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
    auto s = run(on_doc("seed starter"));
    EXPECT_EQ(s.status, 1);
  }
  // Byte-identical after `held` is dropped: neither the refused runs nor the in-process open
  // changed the file.
  EXPECT_EQ(slurp(doc_path), before);
}

TEST_F(ChatctlTest, UsageErrors) {
  // Exit 64 for usage errors: no command, an unknown seed name or an unknown command. Dumping a
  // missing document exits 1 and creates nothing.
  EXPECT_EQ(run("").status, 64);
  EXPECT_EQ(run(on_doc("seed nothing")).status, 64);
  EXPECT_EQ(run(on_doc("frobnicate")).status, 64);
  EXPECT_EQ(run(on_doc("dump")).status, 1) << "no document yet";
  EXPECT_FALSE(fs::exists(doc_path));
}

}  // namespace
