// The invite line and the notices a device raises for messages from others.
#include <gtest/gtest.h>

#include "app/sync_notices.h"
#include "app/sync_setup.h"
#include "document/messages.h"

namespace chat::app {
namespace {

// A ticket with a 64-character id and one loopback address, so it passes the ticket checks that
// the bad cases below fail.
const std::string kTicket =
    R"({"id":")" + std::string(64, 'a') + R"(","addrs":[{"Ip":"127.0.0.1:4433"}]})";

TEST(Invite, RoundTripsAndRefusesWhatIsNotOne) {
  Invite in;
  in.document = zarn_ui::sync::DocumentId::random();
  in.server = "wss://sync.example.org:3030/a b?x=1&y";
  in.peers = {kTicket};
  // The server string holds a space, '?' and '&', so the round trip shows encode_invite escapes
  // them into one line and parse_invite restores them exactly.
  const std::string line = encode_invite(in);
  EXPECT_EQ(line.find_first_of(" \n\t"), std::string::npos) << "one line a person can copy";
  // Leading spaces and a trailing newline are added to show that parse_invite trims them.
  auto out = parse_invite("  " + line + "\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->document, in.document);
  EXPECT_EQ(out->server, in.server);
  EXPECT_EQ(out->peers, in.peers);

  // A bare document URL with no query is still a valid invite, with no server and no peers.
  auto bare = parse_invite(in.document.url());
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->server.empty() && bare->peers.empty());

  // Each bad text comes with a fragment its error must contain, so a case fails if parse_invite
  // refuses it for some other reason.
  const struct {
    std::string text;
    std::string error;
  } bad[] = {
      {"", "begin with"},
      {"https://example.org", "begin with"},
      {"automerge:notbase58!", "not an invite"},
      {in.document.url() + "?server=http%3A%2F%2Fx", "ws://"},
      {in.document.url() + "?peer=%%%", "ticket"},
      {in.document.url() + "?peer=aGVsbG8", "ticket"},  // "hello": no address
      {in.document.url() + "?server", "malformed"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto r = parse_invite(c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

// Builds a record with a fixed timestamp of 1. Setting parent makes it a reply, and mentions lists
// the users named in the text.
document::MessageRecord message(std::string id, std::string author, std::string text,
                                std::optional<std::string> parent = {},
                                std::vector<document::Mention> mentions = {}) {
  document::MessageRecord m;
  m.id = std::move(id);
  m.author = std::move(author);
  m.text = std::move(text);
  m.parent = std::move(parent);
  m.mentions = std::move(mentions);
  m.ts = 1;
  return m;
}

TEST(MessageWatcher, TellsMentionsAndRepliesInMyThreadsOnlyOnce) {
  crdt::Document doc;
  document::write_message(doc, "c1", message("m_mine", "u_me", "my question"));
  document::write_message(doc, "c1", message("m_theirs", "u_b", "their topic"));
  doc.commit();
  MessageWatcher w;
  // reset counts everything already in the document as seen, so the two messages above never raise
  // a notice.
  w.reset(doc);

  document::write_message(doc, "c1", message("r1", "u_b", "answer", "m_mine"));
  document::write_message(doc, "c1", message("r2", "u_c", "aside", "m_theirs"));
  document::write_message(doc, "c2", message("x1", "u_c", "hey @me", {}, {{"u_me", 4, 3}}));
  document::write_message(doc, "c2", message("x2", "u_c", "plain"));
  document::write_message(doc, "c2", message("x3", "u_me", "mention myself", {}, {{"u_me", 0, 1}}));
  doc.commit();
  // Two of the five new messages count. r1 replies in u_me's thread and x1 mentions u_me. r2 is in
  // another's thread, x2 is plain, and x3 mentions u_me but is written by u_me.
  auto notices = w.look(doc, "u_me");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].message, "r1");
  EXPECT_FALSE(notices[0].mention);
  EXPECT_EQ(notices[0].thread_root, "m_mine");
  EXPECT_EQ(notices[1].message, "x1");
  EXPECT_TRUE(notices[1].mention);
  EXPECT_TRUE(w.look(doc, "u_me").empty()) << "nothing new, nothing told";

  // Having replied in their thread makes it mine too.
  document::write_message(doc, "c1", message("r3", "u_me", "me too", "m_theirs"));
  doc.commit();
  // u_me's own reply raises no notice. It does make m_theirs a thread u_me takes part in, so r4
  // below is told.
  EXPECT_TRUE(w.look(doc, "u_me").empty());
  document::write_message(doc, "c1", message("r4", "u_c", "noted", "m_theirs"));
  doc.commit();
  notices = w.look(doc, "u_me");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, "r4");
}

}  // namespace
}  // namespace chat::app
