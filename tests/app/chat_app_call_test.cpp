// The call as the window shows it: the call status line explains the call's diagnostics in its
// tooltip, which follows the numbers while it shows.
#include <chrono>

#include "app/chat_app_fixture.h"

namespace chat::app {
namespace {

using namespace std::chrono_literals;
using views::ControlId;
using K = views::ControlKind;

TEST_F(ChatAppTest, CallStatusTooltipShowsTheDiagnostics) {
  draw();
  EXPECT_FALSE(app.call_status_rect());
  activate(ControlId::of(K::Channel, "c_standup"));
  draw();
  ASSERT_TRUE(app.call_status_rect());
  move(app.call_status_rect()->center());
  host.time += 600ms;
  draw();
  const zarn_ui::Tooltip* tip = app.visible_tooltip();
  ASSERT_NE(tip, nullptr);
  // Media moves on its own threads, so the numbers may have moved on since; the text is the
  // diagnostics' own.
  EXPECT_EQ(tip->text.rfind("Sent ", 0), 0u) << tip->text;
  EXPECT_EQ(app.calls().diagnostics().rfind("Sent ", 0), 0u);

  // Leaving takes the status line, and its tooltip, away.
  activate(ControlId::of(K::CallLeave));
  draw();
  EXPECT_FALSE(app.call_status_rect());
}

}  // namespace
}  // namespace chat::app
