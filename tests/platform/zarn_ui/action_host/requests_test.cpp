/*
 * Tests the action-host protocol: one-line JSON requests and responses are encoded and decoded,
 * malformed lines are refused with exact texts, and invoke_action and handle_request route work to
 * an ActionHostTarget. The Target class records each dispatched action and each delivered
 * operation in call order, and returns whatever outcome a test last stored in next_outcome. Tests
 * check what reached the application, and in what order, against these records. Each test builds
 * its own Target, so no state carries from one test to the next.
 */
#include "platform/zarn_ui/action_host/requests.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/zarn_ui/action_host/invoke.h"

namespace zarn_ui::action_host {
namespace {

using zarn_actions::ActionArgs;
using zarn_actions::ActionSpec;
using zarn_actions::EncodedAction;
using zarn_actions::OperationOutcome;
using zarn_actions::OperationType;
using zarn_actions::Resource;

// Each kind is filled with exactly the fields it carries and must survive encode then decode
// unchanged; the value holding quotes, a newline and a non-ASCII character checks that escaping
// and unescaping agree.
TEST(RequestsTest, EveryKindRoundTrips) {
  std::vector<Request> requests(8);
  requests[0].kind = RequestKind::Resources;
  requests[1].kind = RequestKind::Resource;
  requests[1].address = "chat.channel:c_1";
  requests[2].kind = RequestKind::Invoke;
  requests[2].address = "chat.channel:c_1";
  requests[2].action = "post";
  requests[2].value = "hi \"there\"\n\u00e9";
  requests[3].kind = RequestKind::Search;
  requests[3].query = "design";
  requests[3].limit = 7;
  requests[4].kind = RequestKind::Apply;
  requests[4].type_name = "chat.action";
  requests[4].json = R"({"DeleteChannel":{"id":"c"}})";
  requests[5].kind = RequestKind::Operation;
  requests[5].type_name = "chat.operation";
  requests[5].json = R"({"OpenPerson":{"user":"u"}})";
  requests[5].operation_type = OperationType::Effect;
  requests[5].document = "/tmp/doc";
  requests[6].kind = RequestKind::App;
  requests[6].name = "call-stats";
  requests[7].kind = RequestKind::App;
  requests[7].name = "join";
  requests[7].args = Json{{"invite", "automerge:x"}, {"limit", 3}};
  for (const auto& r : requests) {
    const std::string line = encode_request(r);
    SCOPED_TRACE(line);
    // The encoding must fit on one line, so the raw newline inside requests[2].value has to come
    // out escaped.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = decode_request(line);
    ASSERT_TRUE(back) << back.error();
    // The whole Request is compared, so a field the codec drops or resets to its default fails
    // here.
    EXPECT_EQ(*back, r);
  }
}

// The error texts are compared literally, so rewording any message in the decoder breaks its case
// here.
TEST(RequestsTest, MalformedRequestsAreRefusedWithAReason) {
  struct Case {
    const char* line;
    const char* error;
  };
  // The limit cases pin the range: 0 and 257 fail, and the string "5" fails as well, so limit must
  // be a JSON integer from 1 to 256 inclusive; the last line fails as a whole parse, not as a
  // field error.
  const Case cases[] = {
      {"", "the request is not valid JSON"},
      {"{\"cmd\":", "the request is not valid JSON"},
      {"[1,2]", "the request is not a JSON object"},
      {"{}", "request field \"cmd\" is missing"},
      {R"({"cmd":7})", "request field \"cmd\" must be a string"},
      {R"({"cmd":"explode"})", "unknown request \"explode\""},
      {R"({"cmd":"resource"})", "request field \"address\" is missing"},
      {R"({"cmd":"invoke","address":"a"})", "request field \"action\" is missing"},
      {R"({"cmd":"invoke","address":"a","action":"b","value":1})",
       "request field \"value\" must be a string"},
      {R"({"cmd":"search","query":"q","limit":0})",
       "request field \"limit\" must be an integer from 1 to 256"},
      {R"({"cmd":"search","query":"q","limit":257})",
       "request field \"limit\" must be an integer from 1 to 256"},
      {R"({"cmd":"search","query":"q","limit":"5"})",
       "request field \"limit\" must be an integer from 1 to 256"},
      {R"({"cmd":"operation","kind":"k","json":"{}","type":"sideways"})",
       "request field \"type\" must be view, effect or none"},
      {R"({"cmd":"apply","kind":"k"})", "request field \"json\" is missing"},
      {R"({"cmd":"app"})", "request field \"name\" is missing"},
      {R"({"cmd":"app","name":""})", "request field \"name\" must be 1 to 64 bytes"},
      {R"({"cmd":"app","name":[]})", "request field \"name\" must be a string"},
      {"{\"cmd\":\"resources\",\"doc\":\"\xff\"}", "the request is not valid JSON"},
  };
  // ASSERT_FALSE ends the case before r.error() is read from a result that succeeded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = decode_request(c.line);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Unknown members are ignored; an absent type means View.
  auto op = decode_request(R"({"cmd":"operation","kind":"k","json":"{}","extra":[1]})");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->operation_type, OperationType::View);
}

// An application with one resource whose actions exercise each way of delivery.
class Target : public ActionHostTarget {
 public:
  // Builds one resource with six actions, one per delivery path: a fixed action (poke), a fixed
  // View operation (open), an encoder that can fail (say), an encoder giving an Effect operation
  // (fetch), a copy of fetch declared View (mismatched), and a destructive action that dispatch
  // refuses (wipe).
  Target() {
    Resource r;
    r.address = "x.thing:1";
    r.kind = "x.thing";
    r.label = "Thing";
    r.actions.push_back(ActionSpec::with_encoded("poke", "Poke", {"x.action", "{\"Poke\":1}"}));
    r.actions.push_back(
        ActionSpec::operation("open", "Open", {"x.op", "{\"Open\":1}"}, OperationType::View));
    r.actions.push_back(ActionSpec::with_encoder(
        "say", "Say", {"Text", "words…"},
        [](const ActionArgs& args) -> zarn::Result<EncodedAction> {
          // The text "bad" makes the encoder fail, so nothing is dispatched and its message
          // becomes the invoke error.
          if (args.text() == "bad") return zarn::make_error("cannot say that");
          return EncodedAction{"x.action", "{\"Say\":\"" + args.text() + "\"}"};
        }));
    ActionSpec effect = ActionSpec::with_encoder(
        "fetch", "Fetch", {"Path", "/"}, [](const ActionArgs& args) -> zarn::Result<EncodedAction> {
          // The operation payload is the argument text itself, so "/a" arrives as the operation
          // json in the test below.
          return zarn_actions::resource::enforce_operation_type({"x.op", args.text()},
                                                                OperationType::Effect);
        });
    effect.operation_type = OperationType::Effect;
    r.actions.push_back(effect);
    // The copy keeps fetch's encoder and label but declares View; invoking it must fail before
    // perform_operation is reached.
    ActionSpec mismatched = effect;
    mismatched.id = "mismatched";
    mismatched.operation_type = OperationType::View;
    r.actions.push_back(mismatched);
    // The "{}" payload is the one that dispatch below refuses, so invoking wipe fails with
    // "refused".
    r.actions.push_back(ActionSpec::with_encoded("wipe", "Wipe", {"x.action", "{}"}).destructive());
    Resource child;
    child.address = "x.part:2";
    child.kind = "x.part";
    child.label = "Part";
    r.children.push_back(child);
    resource_ = r;
  }
  std::vector<Resource> resources() override { return {resource_}; }
  // Only the top-level address resolves; the child "x.part:2" yields nullopt here.
  std::optional<Resource> resource(std::string_view address) override {
    if (address == resource_.address) return resource_;
    return std::nullopt;
  }
  // Stays null until the search test sets it; with no provider, a search answers with an empty
  // array.
  std::shared_ptr<search::provider::CatalogProvider> search_provider() override { return provider; }
  std::vector<std::string> operation_types() override { return {"x.op"}; }
  // Records the type and json in call order, then returns next_outcome, so a test sets the outcome
  // before the call it wants to affect.
  OperationOutcome perform_operation(OperationType type, const EncodedAction& op) override {
    operations.emplace_back(type, op.json);
    return next_outcome;
  }
  zarn::Result<void> dispatch(const EncodedAction& action) override {
    dispatched.push_back(action.json);
    // Every payload other than "{}" is accepted, so the Apply request in the handle_request test
    // succeeds.
    if (action.json == "{}") return zarn::make_error("refused");
    return zarn::ok();
  }

  Resource resource_;
  std::shared_ptr<search::provider::CatalogProvider> provider;
  OperationOutcome next_outcome = OperationOutcome::handled();
  std::vector<std::pair<OperationType, std::string>> operations;
  std::vector<std::string> dispatched;
};

TEST(InvokeTest, ActionsAreDispatchedAndOperationsDeliveredWithTheirType) {
  Target t;
  ActionArgs none;
  EXPECT_TRUE(invoke_action(t, "x.thing:1", "poke", none));
  EXPECT_TRUE(invoke_action(t, "x.thing:1", "say", ActionArgs().set("value", "hello")));
  // The value argument "hello" is spliced into the say encoder's json, giving {"Say":"hello"}.
  EXPECT_EQ(t.dispatched, (std::vector<std::string>{"{\"Poke\":1}", "{\"Say\":\"hello\"}"}));

  EXPECT_TRUE(invoke_action(t, "x.thing:1", "open", none));
  EXPECT_TRUE(invoke_action(t, "x.thing:1", "fetch", ActionArgs().set("value", "/a")));
  ASSERT_EQ(t.operations.size(), 2u);
  EXPECT_EQ(t.operations[0], std::make_pair(OperationType::View, std::string("{\"Open\":1}")));
  EXPECT_EQ(t.operations[1], std::make_pair(OperationType::Effect, std::string("/a")));

  struct Case {
    const char* address;
    const char* action;
    const char* value;
    std::string error;
  };
  const std::vector<Case> errors = {
      {"x.thing:9", "poke", "", "no such resource"},
      {"x.thing:1", "jump", "", "no such action"},
      {"x.thing:1", "say", "bad", "cannot say that"},
      {"x.thing:1", "wipe", "", "refused"},
      {"x.thing:1", "mismatched", "/b",
       "the action \"mismatched\" must be delivered as an Effect operation"},
  };
  // Taken after the two good deliveries, so any change seen at the end comes from the error cases
  // alone.
  const auto delivered = t.operations.size();
  for (const auto& c : errors) {
    SCOPED_TRACE(c.action);
    auto r = invoke_action(t, c.address, c.action, ActionArgs().set("value", c.value));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(t.operations.size(), delivered);  // the mismatched payload never reached the app

  t.next_outcome = OperationOutcome::not_handled();
  // invoke_action turns a not-handled outcome into an error, while handle_request reports the same
  // outcome as a successful result.
  EXPECT_EQ(invoke_action(t, "x.thing:1", "open", none).error(), "not handled");
  t.next_outcome = OperationOutcome::failed("gone");
  EXPECT_EQ(invoke_action(t, "x.thing:1", "open", none).error(), "gone");
}

// The default-constructed Request answers with the resource list, so its default kind is the list
// of all resources.
TEST(HandleRequestTest, AnswersEachKind) {
  Target t;
  Request list;
  const Response all = handle_request(t, list);
  ASSERT_TRUE(all.ok);
  // Actions without a parameter serialize param as null; mismatched still shows the label "Fetch"
  // it copied, and the child carries empty actions and children arrays.
  EXPECT_EQ(
      all.result.dump(),
      R"([{"address":"x.thing:1","kind":"x.thing","label":"Thing","actions":[)"
      R"({"id":"poke","label":"Poke","destructive":false,"param":null},)"
      R"({"id":"open","label":"Open","destructive":false,"param":null},)"
      R"({"id":"say","label":"Say","destructive":false,"param":{"label":"Text","placeholder":"words…"}},)"
      R"({"id":"fetch","label":"Fetch","destructive":false,"param":{"label":"Path","placeholder":"/"}},)"
      R"({"id":"mismatched","label":"Fetch","destructive":false,"param":{"label":"Path","placeholder":"/"}},)"
      R"({"id":"wipe","label":"Wipe","destructive":true,"param":null}],)"
      R"("children":[{"address":"x.part:2","kind":"x.part","label":"Part","actions":[],"children":[]}]}])");

  Request one;
  one.kind = RequestKind::Resource;
  one.address = "x.nothing:0";
  const Response missing = handle_request(t, one);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "no such resource");

  Request op;
  op.kind = RequestKind::Operation;
  op.type_name = "x.op";
  op.json = "{}";
  op.operation_type = OperationType::None;
  t.next_outcome = OperationOutcome::not_handled();
  // A not-handled outcome is a successful response whose result is the string "not handled"; a
  // failed outcome below becomes the response error instead.
  EXPECT_EQ(handle_request(t, op).result, "not handled");
  t.next_outcome = OperationOutcome::failed("nope");
  EXPECT_EQ(handle_request(t, op).error, "nope");
  // The None type reaches the target unchanged, without a default put in its place.
  EXPECT_EQ(t.operations.back().first, OperationType::None);

  Request apply;
  apply.kind = RequestKind::Apply;
  apply.type_name = "x.action";
  apply.json = "{\"A\":1}";
  // Apply sends the json to dispatch, and success is answered with the result "ok".
  EXPECT_EQ(handle_request(t, apply).result, "ok");

  // Without a provider a search finds nothing; with one, hits name address, action and kind.
  Request search;
  search.kind = RequestKind::Search;
  search.query = "thing";
  EXPECT_EQ(handle_request(t, search).result, Json::array());
  auto catalog = search::provider::SearchCatalog::create("X");
  ASSERT_TRUE(catalog);
  // Thirty matching entries, so the limit of 3 set below is what caps the hits.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(
        catalog->insert("x.thing:" + std::to_string(i), "thing " + std::to_string(i),
                        {"Thing " + std::to_string(i), "Things",
                         "x.thing:" + std::to_string(i) + "#open", std::nullopt, std::nullopt}));
  }
  t.provider =
      std::make_shared<search::provider::CatalogProvider>("X", std::move(*catalog), nullptr);
  search.limit = 3;
  const Response hits = handle_request(t, search);
  ASSERT_EQ(hits.result.size(), 3u);
  EXPECT_EQ(hits.result[0].dump(),
            R"({"address":"x.thing:0","action":"open","title":"Thing 0","kind":"x.thing"})");
}

// An error response must carry its message, so {"ok":false} with no error is rejected, as is text
// that is not JSON.
TEST(ResponseTest, RoundTripsAndRefusesGarbage) {
  Response ok;
  ok.ok = true;
  ok.result = Json::array({1, "two"});
  auto back = decode_response(encode_response(ok));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->ok);
  EXPECT_EQ(back->result, ok.result);
  auto err = decode_response(encode_response(failure("bad \"thing\"")));
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->ok);
  EXPECT_EQ(err->error, "bad \"thing\"");
  EXPECT_FALSE(decode_response("{\"ok\":false}"));
  EXPECT_FALSE(decode_response("nonsense"));
}

}  // namespace
}  // namespace zarn_ui::action_host
