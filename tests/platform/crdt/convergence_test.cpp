// Three replicas edit the same maps, lists, texts and counters concurrently and exchange
// changes in varying orders and ways; after every full exchange all replicas must hold the
// same content and the same heads.
#include <gtest/gtest.h>

#include "scenario.h"

namespace crdt {
namespace {

using testing::Replicas;

TEST(Convergence, RandomConcurrentEditsConverge) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    Replicas r(seed);
    for (int round = 0; round < 60; ++round) {
      r.round();
      if (::testing::Test::HasFatalFailure()) return;
      if (round % 6 == 5) {
        r.sync_all_and_check();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    r.sync_all_and_check();
  }
}

}  // namespace
}  // namespace crdt
