#include "media/peer_sender.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio.hpp>
#include <optional>

#include "media/doorbell.h"
#include "media/media_protocol.h"

namespace chat::media {

bool EndpointLink::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (!endpoint_) return false;
  endpoint_->post(std::move(fn));
  return true;
}

bool EndpointLink::dispatch(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (!endpoint_) return false;
  endpoint_->dispatch(std::move(fn));
  return true;
}

bool EndpointLink::dial(p2p::EndpointAddr to, std::string alpn, p2p::Endpoint::DialCallback done) {
  std::lock_guard lock(mu_);
  if (!endpoint_) return false;
  endpoint_->dial(std::move(to), std::move(alpn), std::move(done));
  return true;
}

void EndpointLink::detach() {
  std::lock_guard lock(mu_);
  endpoint_ = nullptr;
}

namespace {

class PeerSender final : public PeerSenderTask, public std::enable_shared_from_this<PeerSender> {
 public:
  PeerSender(std::shared_ptr<EndpointLink> link, std::shared_ptr<PeerQueue> queue,
             std::shared_ptr<Doorbell> bell)
      : link_(std::move(link)), queue_(std::move(queue)), bell_(std::move(bell)) {}

  void start(p2p::EndpointAddr addr) {
    const bool dialled =
        link_->dial(std::move(addr), std::string(kMediaAlpn),
                    [self = shared_from_this()](zarn::Result<std::shared_ptr<p2p::Connection>> r) {
                      if (!r) return self->end();
                      self->on_connected(std::move(r).value());
                    });
    if (!dialled) queue_->close();
  }

  void flush() override { pump(Send::Now); }

 private:
  void on_connected(std::shared_ptr<p2p::Connection> conn) {
    auto stream = conn->open_uni_stream();
    if (!stream || !watch_doorbell()) {
      conn->close("cannot open media stream");
      return end();
    }
    conn_ = std::move(conn);
    stream_ = stream.value();
    conn_->set_closed_callback([self = shared_from_this()](const std::string&) { self->end(); });
    conn_->set_writable_callback([self = shared_from_this()] { self->pump(); });
    pump();
  }

  // Who sends what pump writes: inside the connection's own callbacks the endpoint sends right
  // after them; elsewhere (woken by the doorbell, or flushing at shutdown) the sender sends it at
  // once, without waiting for the endpoint's next turn.
  enum class Send { ByEndpoint, Now };

  void pump(Send send = Send::ByEndpoint) {
    if (send == Send::ByEndpoint) {
      write_queued(p2p::Connection::Flush::Soon);
      return;
    }
    auto conn = conn_;  // held for the send even if the task ends while writing
    if (write_queued(p2p::Connection::Flush::ByCaller) && conn) conn->flush_now();
  }

  // Writes queued records until the queue is empty (then parks, so the next offer rings at once)
  // or the send window is full (then the next acknowledgement calls pump again). Returns whether
  // anything was written.
  bool write_queued(p2p::Connection::Flush flush) {
    bool wrote = false;
    while (conn_ && conn_->unacked_bytes(stream_) < kSendWindowBytes) {
      auto pop = queue_->pop_or_park();
      if (pop.closed) {
        (void)conn_->finish(stream_);
        release();
        return true;  // the end of the stream goes out with what was written
      }
      if (!pop.item) {
        watch_bell();
        return wrote;
      }
      // The connection keeps its own copy until acknowledged; the shared record goes back to
      // the UI thread's pool at once instead of being freed here.
      const auto record = pop.item->bytes();
      auto written =
          conn_->write(stream_, std::vector<std::uint8_t>(record.begin(), record.end()), flush);
      pop.item->reset();
      if (!written) {
        conn_->close("media stream write failed");
        end();
        return false;
      }
      wrote = true;
    }
    return wrote;
  }

  // The watcher gets its own descriptor for the doorbell, so it may close it whenever the task
  // ends while the UI side keeps ringing the original.
  bool watch_doorbell() {
    const int fd = ::fcntl(bell_->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    watch_.emplace(link_->io());
    std::error_code ec;
    watch_->assign(fd, ec);
    if (!ec) return true;
    watch_.reset();
    ::close(fd);
    return false;
  }

  // Parked: the next frame rings the doorbell. A read (not a readiness wait) also catches a ring
  // that came before it was armed, since the eventfd count stays set until read.
  void watch_bell() {
    if (watching_ || !watch_) return;
    watching_ = true;
    auto count = std::make_shared<std::uint64_t>(0);
    watch_->async_read_some(
        asio::buffer(count.get(), sizeof *count),
        [count, link = link_, weak = weak_from_this()](const std::error_code& ec, std::size_t) {
          if (ec == asio::error::operation_aborted) return;
          // Straight onto the strand from this runtime thread: the frame goes out on the thread
          // the doorbell woke, with no further hand-over.
          link->dispatch([weak, failed = static_cast<bool>(ec)] {
            auto self = weak.lock();
            if (!self) return;
            self->watching_ = false;
            if (!failed) return self->pump(Send::Now);
            if (self->conn_) self->conn_->close("media doorbell failed");
            self->end();
          });
        });
  }

  // The task is over: the queue refuses further frames and the connection forgets this task.
  void end() {
    queue_->close();
    release();
  }

  void release() {
    watch_.reset();
    if (!conn_) return;
    auto conn = std::move(conn_);
    conn->set_writable_callback(nullptr);
    conn->set_closed_callback(nullptr);
  }

  std::shared_ptr<EndpointLink> link_;
  std::shared_ptr<PeerQueue> queue_;
  std::shared_ptr<Doorbell> bell_;
  std::shared_ptr<p2p::Connection> conn_;
  std::int64_t stream_ = -1;
  std::optional<asio::posix::stream_descriptor> watch_;
  bool watching_ = false;
};

}  // namespace

zarn::Result<std::weak_ptr<PeerSenderTask>> spawn_peer_sender(
    const std::shared_ptr<EndpointLink>& link, p2p::EndpointAddr addr,
    std::shared_ptr<PeerQueue> queue) {
  auto bell = Doorbell::create();
  if (!bell) return std::move(bell).take_error();
  queue->set_waker([b = bell.value()] { b->ring(); });
  auto sender = std::make_shared<PeerSender>(link, std::move(queue), std::move(bell).value());
  sender->start(std::move(addr));
  return std::weak_ptr<PeerSenderTask>(sender);
}

}  // namespace chat::media
