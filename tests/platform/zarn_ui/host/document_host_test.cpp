/*
 * Exercises DocumentHost over a persist handle and a one-action registry. The registry's only
 * action, "demo.put", puts a single-digit integer under a one-letter root key. A hand-moved
 * TestClock makes save deadlines exact, so the debounce, cap, immediate and retry timings can be
 * compared to the millisecond. The tests cover dispatching typed and encoded actions, commit
 * messages from action contexts, commit listeners, failing saves through FlakyHandle, remote
 * change bytes, and the save made when a file-backed host is destroyed.
 */
#include "platform/zarn_ui/host/document_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace zarn_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = DocumentHost::Clock;

// "demo.put": {"key": value} puts the int under the root key; an empty object writes nothing.
class PutAction : public zarn_actions::TypedAction {
 public:
  // An empty key makes apply write nothing. This backs the "{}" case, where a decoded action must
  // commit and schedule nothing.
  PutAction(std::string key, std::int64_t value) : key_(std::move(key)), value_(value) {}
  std::string debug_text() const override { return "put " + key_; }
  void apply(crdt::Document& doc) const override {
    if (!key_.empty()) (void)doc.put(crdt::ObjId::root(), key_, value_);
  }

 private:
  std::string key_;
  std::int64_t value_;
};

zarn_actions::ActionRegistry demo_registry() {
  zarn_actions::ActionRegistry registry;
  registry.insert(
      "demo.put",
      [](std::string_view json) -> zarn::Result<std::unique_ptr<zarn_actions::TypedAction>> {
        // "{}" decodes to the empty-key PutAction: a valid action that writes nothing.
        if (json == "{}")
          return std::unique_ptr<zarn_actions::TypedAction>(std::make_unique<PutAction>("", 0));
        // {"k":N} with a one-letter key and one digit, enough for these tests.
        if (json.size() != 7 || json[0] != '{' || json[6] != '}') {
          return zarn::make_error("not a demo.put object");
        }
        // For `{"k":7}` the key is json[2] = 'k' and the value is json[5] - '0' = 7.
        return std::unique_ptr<zarn_actions::TypedAction>(
            std::make_unique<PutAction>(std::string(1, json[2]), json[5] - '0'));
      });
  return registry;
}

// Builds the text the decoder accepts, e.g. put('k', 7) gives `{"k":7}`. A two-digit value gives
// eight characters, which the decoder refuses.
zarn_actions::EncodedAction put(char key, int value) {
  return {"demo.put", std::string("{\"") + key + "\":" + std::to_string(value) + "}"};
}

zarn_actions::ActionContext context_for(std::string label) {
  zarn_actions::ActionContext ctx;
  ctx.app_id = "test.app";
  ctx.app_name = "Test";
  ctx.action_name = "Put";
  ctx.label = std::move(label);
  // The tests compare ctx.to_json_text() against commit messages, so every field set here ends up
  // in the expected message.
  ctx.target = zarn_actions::ActionTarget{"demo.key:k", "k"};
  return ctx;
}

// nullopt when the root key is absent or its value is not an integer.
std::optional<std::int64_t> read(const DocumentHost& host, std::string_view key) {
  auto v = host.doc().get(crdt::ObjId::root(), key);
  return v ? v->as_int() : std::nullopt;
}

// A pinned clock the tests move by hand.
struct TestClock {
  // Pinned one hour past the clock's epoch. Tests move it by assigning t.
  Clock::time_point t = Clock::time_point{} + 1h;
  DocumentHost::Options options() {
    DocumentHost::Options o;
    // Captures this, so the TestClock must outlive any host built from these options.
    o.clock = [this] { return t; };
    return o;
  }
};

std::unique_ptr<DocumentHost> memory_host(TestClock& clock) {
  // `.value()` assumes the open succeeds. The host takes the handle, the demo registry and the
  // pinned clock.
  auto handle = persist::open({"test"}, {});
  return std::make_unique<DocumentHost>(std::move(handle).value(), demo_registry(),
                                        clock.options());
}

TEST(DocumentHostTest, DispatchCommitsOneChangeWithItsContextAndTellsEveryone) {
  TestClock clock;
  auto host = memory_host(clock);
  std::vector<Commit> heard;
  host->add_commit_listener([&](const Commit& c) { heard.push_back(c); });
  const auto before = host->heads();

  PutAction typed("k", 7);
  // Passes the typed action and its encoded form together, so the host can record the action and
  // build its commit from one call.
  auto result = host->dispatch(typed, put('k', 7), context_for("Put k"), Origin::Tool);
  ASSERT_TRUE(result.has_value()) << result.error().display_text();
  EXPECT_EQ(read(*host, "k"), 7);

  const auto changes = host->doc().changes();
  ASSERT_EQ(changes.size(), 1u);
  // The commit message is the context's JSON text, and the result's change hash matches the single
  // recorded change.
  EXPECT_EQ(changes[0].message, context_for("Put k").to_json_text());
  EXPECT_EQ(result.value().change, changes[0].hash);
  // One change is queued for transport, and no uncommitted ops remain in the document.
  EXPECT_EQ(host->transport().queued(), 1u);
  EXPECT_EQ(host->doc().pending_ops(), 0u);

  // The listener hears one Local commit carrying the heads before and after. last_report lists the
  // same change.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].before, before);
  EXPECT_EQ(heard[0].heads, host->heads());
  EXPECT_EQ(heard[0].source, CommitSource::Local);
  ASSERT_TRUE(host->last_report());
  ASSERT_EQ(host->last_report()->changes.size(), 1u);
  EXPECT_EQ(host->last_report()->changes[0].hash, changes[0].hash);

  // "Changes since" the old heads is exactly that change, ready for a peer.
  crdt::Document peer;
  // Applying changes_since(before) to an empty peer reproduces the host's heads, so those bytes
  // are exactly the new change.
  ASSERT_TRUE(peer.apply_changes(host->changes_since(before)).has_value());
  EXPECT_EQ(peer.heads(), host->heads());
}

TEST(DocumentHostTest, RefusedOrEmptyActionsChangeNothingAndScheduleNothing) {
  TestClock clock;
  auto host = memory_host(clock);
  int heard = 0;
  host->add_commit_listener([&](const Commit&) { ++heard; });

  // An unknown kind and undecodable JSON are refused. "{}" is accepted but commits nothing.
  struct Case {
    const char* what;
    zarn_actions::EncodedAction encoded;
    bool ok;
  } cases[] = {
      {"unknown kind", {"other.kind", "{}"}, false},
      {"undecodable", {"demo.put", "[1"}, false},
      {"writes nothing", {"demo.put", "{}"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = host->dispatch_encoded(c.encoded, Origin::Person);
    EXPECT_EQ(result.has_value(), c.ok);
  }
  // A typed action whose encoded form the registry refuses writes nothing either.
  PutAction typed("k", 1);
  // The typed action would write, but its encoded form fails to decode, so the whole dispatch is
  // refused before anything is applied.
  EXPECT_FALSE(host->dispatch(typed, {"demo.put", "bad"}, std::nullopt, Origin::Person));

  // None of the calls above produced a change, a notification, a save deadline or a queued
  // transport item.
  EXPECT_EQ(host->doc().change_count(), 0u);
  EXPECT_EQ(heard, 0);
  EXPECT_FALSE(host->save_deadline());
  EXPECT_EQ(host->transport().queued(), 0u);
}

TEST(DocumentHostTest, EncodedActionsTakeTheProvidersContext) {
  TestClock clock;
  auto host = memory_host(clock);
  // With no context provider, the commit message is just the action kind.
  auto plain = host->dispatch_encoded(put('a', 1), Origin::Tool);
  ASSERT_TRUE(plain.has_value());
  // The provider receives the decoded typed action. For put('b', 2), debug_text() is "put b", and
  // that label goes into the context.
  host->set_context_provider(
      [](const zarn_actions::TypedAction& typed, const zarn_actions::EncodedAction&) {
        return std::optional(context_for(typed.debug_text()));
      });
  ASSERT_TRUE(host->dispatch_encoded(put('b', 2), Origin::Tool).has_value());
  const auto changes = host->doc().changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].message, "demo.put");
  EXPECT_EQ(changes[1].message, context_for("put b").to_json_text());
}

TEST(DocumentHostTest, SavesTrailAWriteCapAStreamAndComeAtOnceForAPerson) {
  TestClock clock;
  auto host = memory_host(clock);
  const auto t0 = clock.t;
  // Each write puts 1 under a new one-letter key and commits with the message "draft".
  auto write = [&](char key) {
    return host->write("draft", [&](crdt::Document& doc) {
      (void)doc.put(crdt::ObjId::root(), std::string(1, key), std::int64_t{1});
    });
  };

  // A write that writes nothing commits nothing and schedules nothing.
  EXPECT_FALSE(host->write("nothing", [](crdt::Document&) {}));
  EXPECT_FALSE(host->save_deadline());

  ASSERT_TRUE(write('a'));
  EXPECT_EQ(host->doc().changes().back().message, "draft");
  // Saves are debounced by 100 ms after each write: a write at t0 is due at t0+100ms.
  EXPECT_EQ(host->save_deadline(), t0 + 100ms);
  clock.t = t0 + 60ms;
  (void)write('b');
  // A second write at t0+60ms moves the deadline to t0+160ms. A check at 159 ms succeeds without
  // saving, so the data stays unsaved.
  EXPECT_EQ(host->save_deadline(), t0 + 160ms) << "each write pushes the save back";
  EXPECT_TRUE(host->save_if_due(t0 + 159ms).has_value());
  EXPECT_TRUE(host->has_unsaved());

  // Typing without pause still saves within the cap after the first unsaved write.
  for (int i = 0; i < 20; ++i) {
    // Writes land every 50 ms from t0+60ms to t0+1010ms. Debouncing alone would give t0+1110ms.
    clock.t = t0 + 60ms + i * 50ms;
    (void)write(static_cast<char>('c' + i));
  }
  // The first unsaved write was at t0, so the 1000 ms cap makes the save due at t0+1000ms despite
  // later writes.
  EXPECT_EQ(host->save_deadline(), t0 + 1000ms);
  EXPECT_TRUE(host->save_if_due(t0 + 1000ms).has_value());
  EXPECT_FALSE(host->has_unsaved());
  EXPECT_FALSE(host->save_deadline());

  // A person's action is due at once.
  clock.t = t0 + 2s;
  PutAction typed("z", 3);
  ASSERT_TRUE(host->dispatch(typed, put('z', 3), std::nullopt, Origin::Person).has_value());
  // An action from Origin::Person makes the save due at the current time rather than after the
  // debounce.
  EXPECT_EQ(host->save_deadline(), clock.t);
}

// Saving can fail in ways a test cannot cause on a real disk; this handle fails on demand.
class FlakyHandle : public persist::DocumentHandle {
 public:
  // Reads the flag through the pointer on each save, so a test can flip it between calls.
  explicit FlakyHandle(bool* fail) : fail_(fail) {}
  crdt::Document& doc() override { return doc_; }
  const fs::path& path() const override { return path_; }
  // Counts every save attempt. While the flag is set it fails with "disk full". A successful save
  // commits the document.
  zarn::Result<void> save() override {
    ++saves;
    if (*fail_) return zarn::make_error("disk full");
    doc_.commit();
    return zarn::ok();
  }
  // The scheduling overrides do nothing, so the deadlines seen in the test come from DocumentHost
  // alone.
  void note_changed(Clock::time_point) override {}
  zarn::Result<void> save_if_due(Clock::time_point) override { return zarn::ok(); }
  std::optional<Clock::time_point> save_deadline() const override { return std::nullopt; }
  int saves = 0;

 private:
  bool* fail_;
  crdt::Document doc_;
  fs::path path_;
};

TEST(DocumentHostTest, AFailedSaveIsKeptAsAnErrorAndRetried) {
  TestClock clock;
  bool fail = true;
  auto handle = std::make_unique<FlakyHandle>(&fail);
  FlakyHandle* flaky = handle.get();
  DocumentHost host(std::move(handle), demo_registry(), clock.options());

  PutAction typed("k", 1);
  ASSERT_TRUE(host.dispatch(typed, put('k', 1), std::nullopt, Origin::Person).has_value());
  auto saved = host.save_if_due(clock.t);
  EXPECT_FALSE(saved.has_value());
  EXPECT_EQ(host.last_save_error(), "disk full");
  EXPECT_TRUE(host.has_unsaved());
  // After a failure the host waits 1 s before retrying and keeps the error text.
  EXPECT_EQ(host.save_deadline(), clock.t + 1s) << "retried later, not in a tight loop";
  // At +500 ms the retry is not yet due: the call succeeds without reaching the handle, and saves
  // stays 1.
  EXPECT_TRUE(host.save_if_due(clock.t + 500ms).has_value());
  EXPECT_EQ(flaky->saves, 1);

  fail = false;
  // At +1s the retry runs and succeeds, which clears the stored error and the unsaved state.
  EXPECT_TRUE(host.save_if_due(clock.t + 1s).has_value());
  EXPECT_EQ(flaky->saves, 2);
  EXPECT_FALSE(host.last_save_error());
  EXPECT_FALSE(host.has_unsaved());
}

TEST(DocumentHostTest, RemoteChangesAreAppliedSavedAndHeardAsRemote) {
  TestClock clock;
  auto host = memory_host(clock);
  crdt::Document peer;
  ASSERT_TRUE(peer.put(crdt::ObjId::root(), "p", std::int64_t{5}).has_value());
  peer.commit();
  // changes_since with empty heads gives every change the peer has, here the single put of p = 5.
  const auto bytes = peer.changes_since({});

  std::vector<Commit> heard;
  host->add_commit_listener([&](const Commit& c) { heard.push_back(c); });
  // Remote changes are applied, reported to listeners as Remote with the peer's heads, and
  // scheduled for saving.
  ASSERT_TRUE(host->apply_remote_changes(bytes).has_value());
  EXPECT_EQ(read(*host, "p"), 5);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].source, CommitSource::Remote);
  EXPECT_EQ(heard[0].heads, peer.heads());
  EXPECT_TRUE(host->save_deadline());

  // The same changes again, or garbage, tell nobody.
  ASSERT_TRUE(host->apply_remote_changes(bytes).has_value());
  // Reapplying the same bytes succeeds but adds nothing, so no listener fires. Bytes that do not
  // decode are an error.
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(host->apply_remote_changes(junk).has_value());
  EXPECT_EQ(heard.size(), 1u);
}

TEST(DocumentHostTest, ListenersCanBeRemoved) {
  TestClock clock;
  auto host = memory_host(clock);
  int a = 0;
  int b = 0;
  const auto first = host->add_commit_listener([&](const Commit&) { ++a; });
  host->add_commit_listener([&](const Commit&) { ++b; });
  (void)host->write("x", [](crdt::Document& d) { (void)d.put(crdt::ObjId::root(), "x", true); });
  // Only the first listener is removed: a hears one commit and b hears both.
  host->remove_commit_listener(first);
  (void)host->write("y", [](crdt::Document& d) { (void)d.put(crdt::ObjId::root(), "y", true); });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(host->commit_count(), 2u);
}

// Shows that destroying a host with unsaved changes writes them: a fresh open of the same path
// reads k = 4.
TEST(DocumentHostTest, AFileBackedHostSavesWhatIsUnsavedWhenItCloses) {
  char tmpl[] = "/tmp/zarn-host-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path path = fs::path(tmpl) / "workspace.automerge";
  {
    auto handle = persist::open_migrating({"test"}, {}, path);
    ASSERT_TRUE(handle.has_value()) << handle.error();
    // No options, so the host uses its default clock. The only save in this scope comes from the
    // host's destructor.
    DocumentHost host(std::move(handle).value(), demo_registry());
    ASSERT_TRUE(host.dispatch_encoded(put('k', 4), Origin::Tool).has_value());
    EXPECT_TRUE(host.has_unsaved());
  }
  auto handle = persist::open_migrating({"test"}, {}, path);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  DocumentHost again(std::move(handle).value(), demo_registry());
  EXPECT_EQ(read(again, "k"), 4);
  // Removes the temporary directory together with the document file.
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace zarn_ui
