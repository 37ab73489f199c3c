/*
 * Carries sync and ephemeral messages between peers over QUIC, using one unidirectional stream in
 * each direction per connection. Each side opens its stream and first sends a hello naming the
 * document and its key. The receiving SyncStream checks the hello, the accepting side answers on
 * its own stream, and mark_up decides which of two duplicate connections survives. Records are
 * length-prefixed and parsed into TransportEvents in the Core's queue, which the owner drains.
 * Dialled tickets are retried with doubling backoff until the transport is destroyed; destruction
 * clears the endpoint pointer and the ticket set so pending retries stop.
 */
#include "platform/zarn_ui/sync/quic_transport.h"

#include <asio.hpp>
#include <map>
#include <mutex>
#include <set>

#include "platform/p2p/endpoint_addr.h"

namespace zarn_ui::sync {

namespace {

// Sync messages begin with their type byte (0x42, 0x43); a record beginning with this byte
// carries an ephemeral payload instead.
constexpr std::uint8_t kEphemeralRecord = 0x45;

// Prefixes the payload with its length as four little-endian bytes: a 5-byte payload becomes 05 00
// 00 00 followed by the payload.
Bytes framed(std::span<const std::uint8_t> payload) {
  Bytes out(4 + payload.size());
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

}  // namespace

// Shared by the UI thread, the endpoint's strand and timers. `mu` guards the link table and the
// endpoint pointer; everything that touches a Connection runs on the strand.
struct QuicTransport::Core : std::enable_shared_from_this<QuicTransport::Core> {
  // One connection's state. It is keyed by an id taken from next_id, which starts at 1; an
  // accepting SyncStream uses 0 until its hello arrives.
  struct Link {
    std::weak_ptr<p2p::Connection> conn;
    std::int64_t stream = -1;
    // Set by mark_up once the peer's hello is accepted; send refuses links that are not up.
    bool up = false;
    bool dialled = false;  // we dialled it (else the peer did)
    std::string name;      // the peer's key, once its hello arrived
  };

  QuicTransportOptions options;
  std::string document_text;
  std::string own_key;
  EventQueue events;
  asio::io_context& io;

  std::mutex mu;
  p2p::Endpoint* endpoint = nullptr;  // null once the owner started shutting down
  std::map<std::uint64_t, Link> links;
  std::uint64_t next_id = 1;
  std::set<std::string> dialled;  // tickets we keep connected

  Core(QuicTransportOptions o, std::string doc, asio::io_context& ctx)
      : options(o), document_text(std::move(doc)), events(o.max_inbound_messages), io(ctx) {}

  // The document text and our key, joined by one space.
  std::string hello() const { return document_text + " " + own_key; }

  // Checks a peer's hello; returns its name.
  zarn::Result<std::string> check_hello(std::span<const std::uint8_t> record) const {
    const std::string text(record.begin(), record.end());
    // Splits at the first space, so everything after it, spaces included, is the peer's name. For
    // "D K", where D is our document text, the name is "K".
    const auto space = text.find(' ');
    if (space == std::string::npos) return zarn::make_error("sync peer: malformed hello");
    if (text.substr(0, space) != document_text)
      return zarn::make_error("sync peer holds a different document");
    return text.substr(space + 1);
  }

  // Strand. Opens our stream on `conn`, says hello and records the link.
  zarn::Result<std::uint64_t> open_link(const std::shared_ptr<p2p::Connection>& conn,
                                        bool dialled) {
    // The hello is written before the link is recorded, so a failed write leaves no link behind.
    auto stream = conn->open_uni_stream();
    if (!stream) return std::move(stream).take_error();
    const std::string h = hello();
    ZARN_TRY(
        conn->write(*stream, framed({reinterpret_cast<const std::uint8_t*>(h.data()), h.size()})));
    std::lock_guard lock(mu);
    const std::uint64_t id = next_id++;
    links[id] = Link{conn, *stream, false, dialled, {}};
    return id;
  }

  // Strand. The peer `name` said hello on link `id`. Two devices that dial each other end up
  // with two connections; both sides keep the same one (the one dialled by the smaller key, or
  // the newer when one side dialled both), so neither talks on a connection the other ignores.
  // False when this link is the one to drop.
  bool mark_up(std::uint64_t id, const std::string& name) {
    std::shared_ptr<p2p::Connection> loser;
    {
      std::lock_guard lock(mu);
      auto it = links.find(id);
      if (it == links.end()) return false;
      it->second.name = name;
      for (auto& [other_id, other] : links) {
        if (other_id == id || !other.up || other.name != name) continue;
        // mine and theirs are the keys of whoever dialled each link. With our key a and the peer's
        // key b, a new link we dialled (a) against an old one b dialled (b) keeps the new link,
        // because a < b. On b's side the same comparison also keeps the link a dialled. When the
        // same side dialled both links, the new one wins.
        const std::string& mine = it->second.dialled ? own_key : name;
        const std::string& theirs = other.dialled ? own_key : name;
        const bool keep_new = mine == theirs ? true : mine < theirs;
        // Returning here leaves this link down; the caller turns the false into an error on the
        // stream.
        if (!keep_new) return false;
        loser = other.conn.lock();
      }
      it->second.up = true;
    }
    if (loser) loser->close("replaced by a newer connection to the same peer");
    // PeerUp carries the link id the owner then passes to send and close.
    events.push({TransportEvent::Kind::PeerUp, id, name, {}, {}});
    return true;
  }

  bool has_live_link(const std::string& name) {
    std::lock_guard lock(mu);
    for (const auto& [id, l] : links)
      if (l.up && l.name == name) return true;
    return false;
  }

  void link_closed(std::uint64_t id, const std::string& why) {
    bool was_up = false;
    {
      std::lock_guard lock(mu);
      auto it = links.find(id);
      // Unknown ids, such as a link already erased, are ignored.
      if (it == links.end()) return;
      was_up = it->second.up;
      links.erase(it);
    }
    // A link that closes before its hello emits no PeerDown, since it never emitted a PeerUp.
    if (was_up) events.push({TransportEvent::Kind::PeerDown, id, {}, {}, why});
  }

  void dial(const std::string& ticket, std::chrono::milliseconds backoff);
  void redial_later(const std::string& ticket, std::chrono::milliseconds backoff);
};

namespace {

// Reads the records of the one stream a peer opens towards us.
class SyncStream final : public p2p::StreamHandler {
 public:
  // `id` is 0 on the accepting side until the hello arrives.
  SyncStream(std::shared_ptr<QuicTransport::Core> core, std::weak_ptr<p2p::Connection> conn,
             std::uint64_t id)
      : core_(std::move(core)), conn_(std::move(conn)), id_(id) {}

  zarn::Result<void> on_stream_data(std::int64_t, std::span<const std::uint8_t> data,
                                    bool fin) override {
    // Data arrives in arbitrary pieces. Whole records are cut from the front of this buffer, and
    // any partial tail waits for the next call.
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    std::size_t pos = 0;
    while (buffer_.size() - pos >= 4) {
      const std::uint32_t len = std::uint32_t{buffer_[pos]} | std::uint32_t{buffer_[pos + 1]} << 8 |
                                std::uint32_t{buffer_[pos + 2]} << 16 |
                                std::uint32_t{buffer_[pos + 3]} << 24;
      // Checked as soon as the four length bytes are present, before the body is buffered, so an
      // oversized record fails without waiting for its data.
      if (len > core_->options.max_record_bytes) {
        std::string why = "sync peer sent a record too large: " + std::to_string(len);
        core_->events.push({TransportEvent::Kind::Error, id_, {}, {}, why});
        return zarn::make_error(std::move(why));
      }
      if (buffer_.size() - pos - 4 < len) break;
      std::span<const std::uint8_t> record(buffer_.data() + pos + 4, len);
      pos += 4 + len;
      ZARN_TRY(on_record(record));
    }
    // Consumed records are erased once, after the loop, rather than one at a time.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    // A peer finishing its stream ends the link, even when whole records came before the fin.
    if (fin) return zarn::make_error("sync peer finished its stream");
    return zarn::ok();
  }

 private:
  zarn::Result<void> on_record(std::span<const std::uint8_t> record) {
    // The first record on a stream must be the hello; nothing else is accepted before it.
    if (!greeted_) {
      auto name = core_->check_hello(record);
      if (!name) {
        core_->events.push({TransportEvent::Kind::Error, id_, {}, {}, name.error()});
        return std::move(name).take_error();
      }
      greeted_ = true;
      if (id_ == 0) {  // accepting side: answer the hello on a stream of our own
        auto conn = conn_.lock();
        if (!conn) return zarn::make_error("connection gone");
        auto id = core_->open_link(conn, false);
        if (!id) return std::move(id).take_error();
        id_ = *id;
        std::weak_ptr<QuicTransport::Core> weak = core_;
        // The callback holds only a weak Core, so a connection closing after the transport is gone
        // does nothing.
        conn->set_closed_callback([weak, id = id_](const std::string& why) {
          if (auto core = weak.lock()) core->link_closed(id, why);
        });
      }
      if (!core_->mark_up(id_, *name))
        return zarn::make_error("a connection to this peer already exists");
      return zarn::ok();
    }
    if (record.empty()) return zarn::ok();
    // Ephemeral records are passed on without the marker byte, and they are dropped when the queue
    // is full. Sync messages that do not fit end the stream instead.
    if (record[0] == kEphemeralRecord) {
      (void)core_->events.push(
          {TransportEvent::Kind::Ephemeral, id_, {}, Bytes(record.begin() + 1, record.end()), {}});
      return zarn::ok();
    }
    if (!core_->events.push(
            {TransportEvent::Kind::Message, id_, {}, Bytes(record.begin(), record.end()), {}})) {
      return zarn::make_error("sync inbound queue full");
    }
    return zarn::ok();
  }

  std::shared_ptr<QuicTransport::Core> core_;
  std::weak_ptr<p2p::Connection> conn_;
  std::uint64_t id_;
  bool greeted_ = false;
  Bytes buffer_;
};

class SyncProtocol final : public p2p::ProtocolHandler {
 public:
  explicit SyncProtocol(std::weak_ptr<QuicTransport::Core> core) : core_(std::move(core)) {}
  void attach(std::weak_ptr<QuicTransport::Core> core) { core_ = std::move(core); }
  std::unique_ptr<p2p::StreamHandler> accept(
      const std::shared_ptr<p2p::Connection>& conn) override {
    auto core = core_.lock();
    // Once the Core is gone, incoming connections get no stream handler.
    if (!core) return nullptr;
    return std::make_unique<SyncStream>(core, conn, 0);
  }

 private:
  std::weak_ptr<QuicTransport::Core> core_;
};

}  // namespace

void QuicTransport::Core::redial_later(const std::string& ticket,
                                       std::chrono::milliseconds backoff) {
  // The timer keeps itself alive by capturing its own shared_ptr in the handler.
  auto timer = std::make_shared<asio::steady_timer>(io, backoff);
  std::weak_ptr<Core> weak = shared_from_this();
  // Each retry waits backoff, then dials with the backoff doubled up to max_backoff. Starting from
  // 1 s with a cap of 8 s, the waits run 1, 2, 4, 8, 8 s.
  timer->async_wait([timer, weak, ticket, backoff](const std::error_code& ec) {
    // Any error from the wait, such as a cancellation, ends the retry chain.
    if (ec) return;
    if (auto core = weak.lock())
      core->dial(ticket, std::min(backoff * 2, core->options.max_backoff));
  });
}

void QuicTransport::Core::dial(const std::string& ticket, std::chrono::milliseconds backoff) {
  auto addr = p2p::parse_endpoint_addr(ticket);
  // A ticket that does not parse is never retried.
  if (!addr) return;
  // Already connected through the peer's own dial: look again later, in case that one drops.
  if (has_live_link(p2p::to_text(addr->id))) {
    redial_later(ticket, options.max_backoff);
    return;
  }
  std::lock_guard lock(mu);
  // After the destructor has cleared endpoint and dialled, pending retries stop here.
  if (!endpoint || !dialled.contains(ticket)) return;
  std::weak_ptr<Core> weak = shared_from_this();
  endpoint->dial(*addr, kSyncAlpn, [weak, ticket, backoff](auto result) {
    auto core = weak.lock();
    if (!core) return;
    if (!result) {
      core->events.push(
          {TransportEvent::Kind::Error, 0, {}, {}, "sync peer unreachable: " + result.error()});
      // The retry keeps the current backoff; redial_later doubles it for the attempt after the
      // wait.
      core->redial_later(ticket, backoff);
      return;
    }
    std::shared_ptr<p2p::Connection> conn = *result;
    auto id = core->open_link(conn, true);
    if (!id) {
      conn->close(id.error());
      core->redial_later(ticket, backoff);
      return;
    }
    // The dialling side already knows its link id, so its SyncStream starts with that id rather
    // than 0.
    conn->set_stream_handler(std::make_unique<SyncStream>(core, conn, *id));
    conn->set_closed_callback(
        [weak, id = *id, ticket, min = core->options.min_backoff](const std::string& why) {
          if (auto c = weak.lock()) {
            c->link_closed(id, why);
            // A link that drops restarts retries from min_backoff rather than from the backoff
            // reached before.
            c->redial_later(ticket, min);
          }
        });
  });
}

zarn::Result<std::unique_ptr<QuicTransport>> QuicTransport::bind(asio::io_context& io,
                                                                 p2p::EndpointConfig config,
                                                                 DocumentId document,
                                                                 QuicTransportOptions options) {
  // The Core exists before the endpoint because the protocol handler the endpoint is built with
  // refers to it; own_key and endpoint are filled in afterwards.
  auto core = std::make_shared<Core>(options, document.text(), io);
  auto protocol = std::make_shared<SyncProtocol>(core);
  p2p::Router router;
  router.emplace(kSyncAlpn, protocol);
  auto endpoint = p2p::Endpoint::bind(io, std::move(config), std::move(router));
  if (!endpoint) return std::move(endpoint).take_error();
  core->own_key = p2p::to_text((*endpoint)->public_key());
  {
    std::lock_guard lock(core->mu);
    // Published under mu, because dial reads it under mu.
    core->endpoint = endpoint->get();
  }
  return std::unique_ptr<QuicTransport>(new QuicTransport(core, std::move(*endpoint)));
}

QuicTransport::QuicTransport(std::shared_ptr<Core> core, std::unique_ptr<p2p::Endpoint> endpoint)
    : core_(std::move(core)), endpoint_(std::move(endpoint)) {
  // Kept so that connect can refuse our own ticket.
  ticket_ = p2p::to_json(endpoint_->addr());
}

QuicTransport::~QuicTransport() {
  {
    std::lock_guard lock(core_->mu);
    // Cleared before the endpoint is destroyed, so dials and timers still queued find no endpoint
    // and no ticket to retry.
    core_->endpoint = nullptr;
    core_->dialled.clear();
  }
  endpoint_.reset();
}

bool QuicTransport::connect(std::string_view ticket) {
  if (ticket == ticket_) return false;
  auto addr = p2p::parse_endpoint_addr(ticket);
  // Refuses our own ticket, whether it matches the exact text or just carries our key.
  if (!addr || addr->id == endpoint_->public_key()) return false;
  {
    std::lock_guard lock(core_->mu);
    // A ticket that is already dialled reports success without starting a second retry chain.
    if (!core_->dialled.insert(std::string(ticket)).second) return true;
  }
  core_->dial(std::string(ticket), core_->options.min_backoff);
  return true;
}

std::size_t QuicTransport::drain(std::vector<TransportEvent>& out, std::size_t max) {
  return core_->events.drain(out, max);
}

bool QuicTransport::send_ephemeral(std::uint64_t peer, Bytes data) {
  data.insert(data.begin(), kEphemeralRecord);
  return send(peer, std::move(data));
}

bool QuicTransport::send(std::uint64_t peer, Bytes sync_message) {
  std::weak_ptr<p2p::Connection> conn;
  std::int64_t stream = -1;
  {
    std::lock_guard lock(core_->mu);
    // Only links whose hello has completed accept sends. The connection and stream are copied out
    // so the write runs on the endpoint's strand without holding mu.
    auto it = core_->links.find(peer);
    if (it == core_->links.end() || !it->second.up) return false;
    conn = it->second.conn;
    stream = it->second.stream;
  }
  endpoint_->post([conn, stream, bytes = framed(sync_message),
                   limit = core_->options.max_unacked_bytes]() mutable {
    auto c = conn.lock();
    if (!c) return;
    // A peer that stopped acknowledging is dropped rather than buffered without end; the
    // reconnect resynchronises.
    if (c->unacked_bytes(stream) > limit) {
      c->close("sync peer stopped reading");
      return;
    }
    // A failed write closes the whole connection.
    if (auto r = c->write(stream, std::move(bytes)); !r) c->close(r.error());
  });
  return true;
}

void QuicTransport::close(std::uint64_t peer, const std::string& reason) {
  std::weak_ptr<p2p::Connection> conn;
  {
    std::lock_guard lock(core_->mu);
    auto it = core_->links.find(peer);
    // Unlike send, this also closes links still waiting for their hello.
    if (it == core_->links.end()) return;
    conn = it->second.conn;
  }
  endpoint_->post([conn, reason] {
    if (auto c = conn.lock()) c->close(reason);
  });
}

void QuicTransport::set_waker(std::function<void()> waker) {
  core_->events.set_waker(std::move(waker));
}

}  // namespace zarn_ui::sync
