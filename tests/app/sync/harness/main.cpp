// A headless device for the two-instance sync tests: the real ChatApp, interactive, over the
// document in ZARN_CHAT_DATA, with its sync feature and media transport as the window's factory
// sets them up, driven frame by frame without a window. Commands arrive one per line on stdin;
// each answers one line on stdout:
//   ticket | invite | status | channel       -> the value
//   send TEXT                                -> "sent ID" (in the current channel)
//   bulk N                                   -> "sent N" (N messages, one commit each)
//   count                                    -> "count N" (messages in the current channel)
//   has TEXT                                 -> "has 0|1" (a message with that text, any channel)
//   join INVITE                              -> "joining"; `status` tells how it went
//   call                                     -> "called CHANNEL" (joins the first voice channel)
//   tickets CHANNEL                          -> "tickets USER=TICKET ..." (from the document)
//   members CHANNEL                          -> "members USER ..." (as the views see them)
//   stats                                    -> "stats JSON" (the call diagnostics)
//   root KEY                                 -> "root VALUE" (a string under the root map)
//   url                                      -> the workspace's automerge: URL
//   quit
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "actions/dispatch.h"
#include "app/chat_app.h"
#include "app/data_dir.h"
#include "app/local_identity.h"
#include "document/entities.h"
#include "document/ids.h"
#include "document/messages.h"
#include "media/transport_factory.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/persist/persist.h"

namespace {

using namespace chat;

std::optional<std::string> read_command(std::string& buffer) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 5) > 0 && (p.revents & (POLLIN | POLLHUP))) {
    char buf[65536];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return std::string("quit");
    buffer.append(buf, static_cast<std::size_t>(n));
  }
  const auto nl = buffer.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, nl);
  buffer.erase(0, nl + 1);
  return line;
}

bool any_message_with(const crdt::Document& doc, const std::string& text) {
  for (const auto& ch : document::read_channels(doc))
    for (const auto& m : document::read_messages(doc, ch.id))
      if (m.text == text) return true;
  return false;
}

}  // namespace

int main() {
  auto dir = app::resolve_data_dir();
  if (!dir) {
    std::cerr << "harness: set ZARN_CHAT_DATA\n";
    return 2;
  }
  auto handle = zarn_ui::persist::open_migrating({"harness"}, {}, app::document_path(*dir));
  if (!handle) {
    std::cerr << "harness: " << handle.error() << "\n";
    return 2;
  }
  zarn_ui::DocumentHost host(std::move(*handle), actions::chat_action_registry());
  // Each device its own person: the peer-id file in its data directory, not this Unix user's
  // signing identity, which two devices on one machine would share.
  auto sources = app::process_identity_sources();
  sources.platform_identity = []() -> zarn::Result<runtime_identity::unix::Identity> {
    return zarn::make_error("a test device uses its data directory's peer id");
  };
  const app::LocalIdentity me = app::resolve_local_identity(sources);
  app::ChatApp chat(me);
  chat.set_interactive(true);
  // chatctl reaches the device through its action socket, as it reaches a window.
  if (std::getenv("ZARN_TEST_SERVE_ACTIONS") != nullptr) chat.set_serve_actions(true);
  chat.set_media(media::make_media_transport());
  app::SyncFeatureOptions options;
  options.waker = [] {};
  // Tests wait for devices to go quiet; they need not wait a minute.
  if (const char* ms = std::getenv("ZARN_TEST_LIVENESS_MS"))
    options.liveness = std::chrono::milliseconds(std::atoi(ms));
  if (const char* ms = std::getenv("ZARN_TEST_HEARTBEAT_MS"))
    options.heartbeat = std::chrono::milliseconds(std::atoi(ms));
  chat.sync_feature().set_options(std::move(options));

  zarn_ui::BasicHost basic;
  basic.doc_host = &host;
  auto frame = [&] {
    basic.time = std::chrono::steady_clock::now();
    basic.wall = std::chrono::system_clock::now();
    zarn_ui::FrameCtx ctx(basic);
    chat.sync(ctx);
    (void)host.save_if_due(basic.time);
  };
  frame();
  std::cout << "ready " << me.id << std::endl;

  std::string buffer;
  for (;;) {
    frame();
    auto line = read_command(buffer);
    if (!line) continue;
    const auto space = line->find(' ');
    const std::string cmd = line->substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line->substr(space + 1);
    auto* service = chat.sync_feature().service();
    zarn_ui::FrameCtx ctx(basic);
    if (cmd == "quit") break;
    if (cmd == "ticket") {
      std::cout << "ticket " << (service ? service->ticket() : "") << std::endl;
    } else if (cmd == "invite") {
      chat.sync_feature().open_invite(ctx);
      std::cout << "invite " << chat.sync_feature().state().invite << std::endl;
      chat.sync_feature().dismiss();
    } else if (cmd == "status") {
      const auto& s = chat.sync_feature().state();
      std::cout << "status " << s.status << "|" << s.tooltip << "|" << s.join_status << "|"
                << (s.joining ? "joining" : "idle") << std::endl;
    } else if (cmd == "channel") {
      std::cout << "channel " << chat.model().current_channel << std::endl;
    } else if (cmd == "send") {
      actions::SendMessage m;
      m.channel = chat.model().current_channel;
      m.id = document::mint_id("m_");
      m.author = me.id;
      m.ts = static_cast<std::int64_t>(std::time(nullptr));
      m.text = arg;
      auto r = actions::dispatch_chat_action(host, m, std::nullopt, zarn_ui::Origin::Person);
      std::cout << (r.has_value() ? "sent " + m.id : "failed") << std::endl;
    } else if (cmd == "bulk") {
      const int n = std::atoi(arg.c_str());
      for (int i = 0; i < n; ++i) {
        actions::SendMessage m;
        m.channel = chat.model().current_channel;
        m.id = document::mint_id("m_");
        m.author = me.id;
        m.ts = static_cast<std::int64_t>(std::time(nullptr));
        m.text = "bulk " + std::to_string(i);
        (void)actions::dispatch_chat_action(host, m, std::nullopt, zarn_ui::Origin::Tool);
      }
      std::cout << "sent " << n << std::endl;
    } else if (cmd == "root") {
      // The reference Repo writes a plain string as a text object; either form reads here.
      auto v = host.doc().get(crdt::ObjId::root(), arg);
      std::string value;
      if (v && v->as_str())
        value = *v->as_str();
      else if (auto text = v ? v->as_obj(crdt::ObjType::Text) : std::nullopt)
        value = host.doc().text(*text);
      std::cout << "root " << value << std::endl;
    } else if (cmd == "url") {
      std::cout << "url " << (service ? service->document().url() : "") << std::endl;
    } else if (cmd == "count") {
      std::cout << "count " << chat.model().messages.size() << std::endl;
    } else if (cmd == "has") {
      std::cout << "has " << (any_message_with(host.doc(), arg) ? 1 : 0) << std::endl;
    } else if (cmd == "join") {
      chat.sync_feature().join(arg, ctx);
      std::cout << "joining" << std::endl;
    } else if (cmd == "call") {
      std::string voice;
      for (const auto& ch : chat.model().channels)
        if (ch.voice && voice.empty()) voice = ch.id;
      if (!voice.empty()) chat.calls().join(voice, ctx);
      std::cout << "called " << voice << std::endl;
    } else if (cmd == "tickets") {
      std::cout << "tickets";
      for (const auto& m : document::read_call_members(host.doc(), arg))
        std::cout << " " << m.user << "=" << m.ticket.value_or("");
      std::cout << std::endl;
    } else if (cmd == "members") {
      std::cout << "members";
      for (const auto& call : chat.model().calls)
        if (call.channel == arg)
          for (const auto& m : call.members) std::cout << " " << m.user;
      std::cout << std::endl;
    } else if (cmd == "stats") {
      std::cout << "stats " << chat.calls().stats_json() << std::endl;
    } else {
      std::cout << "unknown " << cmd << std::endl;
    }
  }
  return 0;
}
