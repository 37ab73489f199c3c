// CallHarness: several call members in one process, each with its own workspace document,
// media transport (real QUIC on loopback, or the loopback transport), audio and call session,
// without the application or a display. Documents are merged between members by sync_documents
// (standing in for document sync between processes). For tests and benchmarks; one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/call_session.h"
#include "calls/harness/document_call_host.h"
#include "media/media_transport.h"
#include "platform/base/result.h"

namespace chat::calls::harness {

enum class TransportChoice { PeerOnLoopback, Loopback };

// The GStreamer audio pipelines when this build has them; nothing otherwise.
std::unique_ptr<AudioMedia> make_gstreamer_audio();

class CallMember {
 public:
  CallMember(crdt::Document doc, std::string user, std::unique_ptr<media::MediaTransport> transport,
             std::unique_ptr<AudioMedia> audio, std::unique_ptr<VideoMedia> video);
  ~CallMember();

  const std::string& user() const { return host_.local_user(); }
  DocumentCallHost& host() { return host_; }
  CallSession& session() { return *session_; }
  media::MediaTransport& transport() { return *transport_; }
  AudioMedia& audio() { return *audio_; }
  VideoMedia& video() { return *video_; }

  // One frame as the application runs it: the start of sync, the read model, the media pump.
  void frame();

 private:
  DocumentCallHost host_;
  std::unique_ptr<media::MediaTransport> transport_;
  std::unique_ptr<AudioMedia> audio_;
  std::unique_ptr<VideoMedia> video_;
  std::unique_ptr<CallSession> session_;
};

class CallHarness {
 public:
  explicit CallHarness(crdt::Document base = make_call_workspace());

  // Audio defaults to SyntheticAudio, video to none.
  zarn::Result<CallMember*> add_member(std::string user,
                                       TransportChoice transport = TransportChoice::PeerOnLoopback,
                                       std::unique_ptr<AudioMedia> audio = nullptr,
                                       std::unique_ptr<VideoMedia> video = nullptr);
  // A member whose video is made for its own transport (the real call video needs it).
  using VideoFactory = std::function<std::unique_ptr<VideoMedia>(media::MediaTransport&)>;
  zarn::Result<CallMember*> add_video_member(
      std::string user, const VideoFactory& make_video,
      TransportChoice transport = TransportChoice::PeerOnLoopback,
      std::unique_ptr<AudioMedia> audio = nullptr);
  // Merges every member's document into every other's and refreshes their read models.
  void sync_documents();
  // One frame on every member, then a document sync.
  void frame();

  std::vector<std::unique_ptr<CallMember>>& members() { return members_; }
  CallMember& member(std::size_t i) { return *members_.at(i); }

 private:
  zarn::Result<std::unique_ptr<media::MediaTransport>> make_transport(TransportChoice choice);

  crdt::Document base_;
  std::vector<std::unique_ptr<CallMember>> members_;
};

}  // namespace chat::calls::harness
