// Loading bytes whose changes were proven before builds the state from the ops in document
// order instead of replaying and hashing every change. Both ways must give the same state: the
// same document chunk when saved again, and the same bytes and hash for every change rebuilt
// from it (which covers every op, pred and value), and later edits must agree too.
#include <gtest/gtest.h>

#include "scenario.h"

namespace crdt {
namespace {

using testing::Replicas;

void expect_same_changes(detail::DocState& a, detail::DocState& b) {
  a.materialize();
  b.materialize();
  ASSERT_EQ(a.changes.size(), b.changes.size());
  for (std::size_t i = 0; i < a.changes.size(); ++i) {
    ASSERT_EQ(a.changes[i].hash, b.changes[i].hash) << "change " << i;
    ASSERT_EQ(a.changes[i].encoded, b.changes[i].encoded) << "change " << i;
  }
}

TEST(LoadFacts, DocumentOrderBuildMatchesTheVerifiedReplay) {
  for (std::uint32_t seed : {11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u}) {
    SCOPED_TRACE(seed);
    Replicas r(seed, 3);
    for (int round = 0; round < 40; ++round) {
      r.round();
      if (::testing::Test::HasFatalFailure()) return;
    }
    r.sync_all_and_check();
    if (::testing::Test::HasFatalFailure()) return;
    Document& doc = r.docs()[0];
    const Bytes saved = doc.save();
    auto chunks = detail::split_am_chunks(saved);
    ASSERT_TRUE(chunks);
    ASSERT_EQ((*chunks)[0].type, detail::AmChunkType::Document);
    auto facts = detail::recall_document(detail::document_digest((*chunks)[0]));
    ASSERT_NE(facts, nullptr) << "save remembers what it wrote";

    detail::DocState verified, fast;
    ASSERT_TRUE(detail::decode_document((*chunks)[0], verified));
    ASSERT_TRUE(detail::decode_document((*chunks)[0], fast, facts.get()));
    EXPECT_EQ(detail::encode_document(fast), saved);
    expect_same_changes(verified, fast);

    // The loaded document keeps working like the original: the same edit by the same actor
    // makes the same change.
    auto reloaded = Document::load(saved, doc.actor());
    ASSERT_TRUE(reloaded);
    for (Document* d : {&doc, &*reloaded}) {
      Replicas again(seed + 100, 1);
      for (int k = 0; k < 6; ++k) again.random_edit(*d);
    }
    EXPECT_EQ(testing::dump(*reloaded), testing::dump(doc));
    EXPECT_EQ(reloaded->commit({}, 5), doc.commit({}, 5));
  }
}

TEST(LoadFacts, FactsThatDoNotFitFallBackToTheFullCheck) {
  Replicas r(21, 2);
  for (int round = 0; round < 20; ++round) r.round();
  r.sync_all_and_check();
  Document& doc = r.docs()[0];
  const Bytes saved = doc.save();
  auto chunks = detail::split_am_chunks(saved);
  ASSERT_TRUE(chunks);
  auto facts = detail::recall_document(detail::document_digest((*chunks)[0]));
  ASSERT_NE(facts, nullptr);
  ASSERT_FALSE(facts->head_changes.empty());

  detail::DocumentFacts wrong_heads = *facts;
  wrong_heads.head_changes[0] ^= 1;
  detail::DocumentFacts wrong_counts = *facts;
  wrong_counts.op_counts.pop_back();
  for (const auto* f : {&wrong_heads, &wrong_counts}) {
    detail::DocState state;
    EXPECT_FALSE(detail::decode_document((*chunks)[0], state, f));
  }
  // The same facts remembered under these bytes: load notices and checks everything.
  detail::remember_document(wrong_heads);
  auto loaded = Document::load(saved);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->heads(), doc.heads());
  EXPECT_EQ(testing::dump(*loaded), testing::dump(doc));
}

}  // namespace
}  // namespace crdt
