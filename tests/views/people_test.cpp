/*
 * Checks how the views name message authors and format timestamps: author_label must prefer the
 * local user and self aliases, then roster and model names, then an anonymous id suffix, and
 * time_label must print UTC hours and minutes.
 */
#include "views/people.h"

#include <gtest/gtest.h>

#include "document/seed.h"

namespace chat::views {
namespace {

TEST(PeopleLabels, AuthorLabels) {
  ShellState state;
  state.local.id = "u_me";
  state.local.name = "Mira";
  state.self_ids = {"u_alias"};
  state.roster["u_roster"] = {"Rosa", {}};
  document::ReadModel model;
  // u_blank has a name of spaces only; the expected table shows it treated as having no name.
  for (auto [id, name] : {std::pair{"u_lena", "Lena"}, std::pair{"u_blank", "   "}}) {
    document::Person p;
    p.id = id;
    p.name = name;
    model.people.push_back(p);
  }

  const struct {
    const char* id;
    const char* label;
  } cases[] = {
      {"u_me", "You"},
      {"u_alias", "You"},
      {"u_roster", "Rosa"},
      {"u_lena", "Lena"},
      {"u_7f3a9c", "Someone (3a9c)"},
      {"u_blank", "Someone (lank)"},
      {"agent@host:ab", "Someone (ab)"},
      {"peer@x7f3a9c", "Someone (3a9c)"},
      {"bot:", "Someone (bot:)"},
      {"u_é€漢字x", "Someone (€漢字x)"},
  };
  // Per the expected labels, the fallback keeps the text after the last colon when that is
  // non-empty (agent@host:ab gives ab); otherwise it keeps the last four characters, counted as
  // UTF-8 code points, as the final case shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(author_label(state, model, c.id), c.label);
  }
}

TEST(PeopleLabels, TimeLabelsAreUtcAndZeroPadded) {
  EXPECT_EQ(time_label(0), "00:00");
  EXPECT_EQ(time_label(document::kDemoNow), "12:40");
  // 9:05:59 is 32759 seconds and prints 09:05, so seconds are dropped rather than rounded; -60
  // wraps back to the previous day's 23:59.
  EXPECT_EQ(time_label(9 * 3600 + 5 * 60 + 59), "09:05");
  EXPECT_EQ(time_label(-60), "23:59");
}

}  // namespace
}  // namespace chat::views
