// The demonstration content with a read model over it, for the resource and operation tests.
// Actions go through the real apply, and the model is rebuilt after each.
#pragma once

#include <string>

#include "actions/apply.h"
#include "actions/chat_action.h"
#include "document/read_model.h"
#include "document/seed.h"
#include "platform/crdt/document.h"

namespace chat::actions::testing {

struct DemoFixture {
  crdt::Document doc;
  document::ReadModel model;
  std::string workspace = "ws_acme";
  std::string channel = "c_crit";

  DemoFixture() {
    document::write_demo_content(doc);
    doc.commit();
    refresh();
  }

  void select(std::string ws, std::string ch) {
    workspace = std::move(ws);
    channel = std::move(ch);
    refresh();
  }

  void refresh() {
    document::ReadModelInputs in;
    in.selection = document::Selection{workspace, workspace, channel, std::nullopt};
    in.local = document::LocalUser{"u_me", "You", "YU", 0};
    in.all_messages = document::AllMessages::Skip;
    model = document::rebuild_read_model(doc, in);
  }

  void act(const ChatAction& action) {
    apply(doc, action);
    doc.commit();
    refresh();
  }
};

}  // namespace chat::actions::testing
