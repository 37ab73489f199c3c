// The workspace URL file: one line, "automerge:<id>", beside the document. Read it, or mint
// and write it (atomically) when absent. A file that holds something else is an error and is
// left as it is: other devices may already know the document by the id it once held.
#pragma once

#include <filesystem>

#include "platform/base/result.h"
#include "platform/zarn_ui/sync/document_url.h"

namespace chat::chatctl {

zarn::Result<zarn_ui::sync::DocumentId> ensure_document_url(const std::filesystem::path& document);

}  // namespace chat::chatctl
