/*
 * Builds headless call members without the application. Each CallMember forks the base workspace
 * document, merges in what earlier members wrote, and owns a DocumentCallHost, a transport, audio,
 * video and a CallSession holding references to those four. A member's frame is begin_frame, then
 * a read-model refresh, then the media pump. CallHarness::frame runs that on every member, then
 * merges all documents pairwise and refreshes each read model. add_member fills a missing audio
 * with SyntheticAudio and a missing video with NoVideo.
 */
#include "calls/harness/call_harness.h"

#include "calls/harness/synthetic_audio.h"
#include "media/loopback_transport.h"
#include "media/peer_transport.h"
#ifdef ZARN_CALLS_HAVE_GST
#include "calls/gst/gst_audio_media.h"
#endif

namespace chat::calls::harness {

// Null in builds without GStreamer; passing that null to add_member yields SyntheticAudio instead.
std::unique_ptr<AudioMedia> make_gstreamer_audio() {
#ifdef ZARN_CALLS_HAVE_GST
  return std::make_unique<GstAudioMedia>();
#else
  return nullptr;
#endif
}

// Members are built in declaration order, so the session comes last and can take references to the
// host, transport, audio and video already in place.
CallMember::CallMember(crdt::Document doc, std::string user,
                       std::unique_ptr<media::MediaTransport> transport,
                       std::unique_ptr<AudioMedia> audio, std::unique_ptr<VideoMedia> video)
    : host_(std::move(doc), std::move(user)),
      transport_(std::move(transport)),
      audio_(std::move(audio)),
      video_(std::move(video)),
      session_(std::make_unique<CallSession>(host_, *transport_, *audio_, *video_)) {}

// The session goes first: it drops its pipelines before the media and transport it uses.
CallMember::~CallMember() {
  session_.reset();
}

// The host's read model is rebuilt between the start of the frame and the pump, so the pump sees
// any document change made since the last frame.
void CallMember::frame() {
  session_->begin_frame();
  host_.refresh();
  session_->pump();
}

CallHarness::CallHarness(crdt::Document base) : base_(std::move(base)) {}

zarn::Result<std::unique_ptr<media::MediaTransport>> CallHarness::make_transport(
    TransportChoice choice) {
  if (choice == TransportChoice::PeerOnLoopback) {
    media::PeerTransport::Options options;
    // Port 0 lets the system choose a free port for each member.
    options.bind = "127.0.0.1:0";
    auto peer = media::PeerTransport::create(std::move(options));
    if (!peer) return zarn::make_error("media transport: " + peer.error());
    return std::unique_ptr<media::MediaTransport>(std::move(peer).value());
  }
  return std::unique_ptr<media::MediaTransport>(std::make_unique<media::LoopbackTransport>());
}

zarn::Result<CallMember*> CallHarness::add_member(std::string user, TransportChoice choice,
                                                  std::unique_ptr<AudioMedia> audio,
                                                  std::unique_ptr<VideoMedia> video) {
  auto transport = make_transport(choice);
  // The transport error is returned and no member is added.
  if (!transport) return std::move(transport).take_error();
  if (!audio) audio = std::make_unique<SyntheticAudio>();
  if (!video) video = std::make_unique<NoVideo>();
  // Every member starts from the same base, then takes in all that the existing members have
  // written so far.
  crdt::Document doc = base_.fork();
  // Bring in what the others have written so far.
  for (auto& m : members_) (void)doc.merge(m->host().doc());
  members_.push_back(std::make_unique<CallMember>(std::move(doc), std::move(user),
                                                  std::move(transport).value(), std::move(audio),
                                                  std::move(video)));
  return members_.back().get();
}

zarn::Result<CallMember*> CallHarness::add_video_member(std::string user,
                                                        const VideoFactory& make_video,
                                                        TransportChoice choice,
                                                        std::unique_ptr<AudioMedia> audio) {
  auto transport = make_transport(choice);
  if (!transport) return std::move(transport).take_error();
  // The factory sees the transport before ownership moves into the member; moving the unique_ptr
  // leaves the object where it is, so a reference the video keeps stays valid.
  auto video = make_video(**transport);
  if (!audio) audio = std::make_unique<SyntheticAudio>();
  crdt::Document doc = base_.fork();
  for (auto& m : members_) (void)doc.merge(m->host().doc());
  members_.push_back(std::make_unique<CallMember>(std::move(doc), std::move(user),
                                                  std::move(transport).value(), std::move(audio),
                                                  std::move(video)));
  return members_.back().get();
}

void CallHarness::sync_documents() {
  for (auto& a : members_) {
    for (auto& b : members_) {
      // One pass is enough: member 0 collects from everyone, and each later member then merges
      // member 0. With three members, member 0 has all three documents after its turn, and members
      // 1 and 2 each receive everything from it.
      if (a != b) (void)a->host().doc().merge(b->host().doc());
    }
  }
  // refresh rebuilds a read model only where the merge moved the document's revision.
  for (auto& m : members_) m->host().refresh();
}

void CallHarness::frame() {
  for (auto& m : members_) m->frame();
  sync_documents();
}

}  // namespace chat::calls::harness
