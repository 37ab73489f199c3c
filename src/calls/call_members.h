// The members of a voice channel's call in read-model order (talking first, then ascending user
// id), for any workspace: from the read model when it lists the channel (it lists only the
// selected workspace's calls), else straight from the document. UI thread (reads the document).
#pragma once

#include <string_view>
#include <vector>

#include "document/read_model.h"
#include "platform/crdt/document.h"

namespace chat::calls {

std::vector<document::CallMember> call_members_of(const document::ReadModel& model,
                                                  const crdt::Document& doc,
                                                  std::string_view channel);

}  // namespace chat::calls
