// The platform's continuity service as the call session sees it: the events it delivers
// between frames, and the messages the session hands back when the platform collects them.
// Values only; any thread.
#pragma once

#include <string>
#include <variant>

#include "calls/continuation.h"

namespace chat::calls {

// The name by which the platform addresses this application's continuations.
inline constexpr std::string_view kContinuityName = "zarn-chat.call";

// An exchange starts: remember its id.
struct ContinuityExchangeOpened {
  std::string exchange;
};
// The exchange moves on (an answer, an acknowledgement); nothing to remember.
struct ContinuityExchangeProgressed {
  std::string exchange;
};
// A continuation offered to `addressee`; only ours (kContinuityName) is considered.
struct ContinuityOffered {
  std::string addressee;
  std::string continuation;  // JSON text
};
// Apply the pending continuation at the start of the next frame.
struct ContinuityTakeOver {};
struct ContinuityWithdrawn {
  std::string exchange;
};
struct ContinuityEnded {
  std::string exchange;
};
// The call of the exchange now continues on another surface.
struct ContinuityMovedAway {
  std::string exchange;
};

using ContinuityEvent =
    std::variant<ContinuityExchangeOpened, ContinuityExchangeProgressed, ContinuityOffered,
                 ContinuityTakeOver, ContinuityWithdrawn, ContinuityEnded, ContinuityMovedAway>;

// Messages to the platform.
struct OfferContinuation {
  std::string continuation;  // JSON text
};
struct ContinuationAbandoned {
  std::string continuation;  // JSON text
  std::string reason;
};

using ContinuityMessage = std::variant<OfferContinuation, ContinuationAbandoned>;

}  // namespace chat::calls
