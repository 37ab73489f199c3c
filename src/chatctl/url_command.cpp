// chatctl url: the workspace's Automerge Repo URL, kept in one line beside the document.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "chatctl/sync_commands.h"
#include "app/sync_setup.h"
#include "platform/zarn_ui/sync/document_url.h"

namespace chat::chatctl {

int run_url(const std::filesystem::path& document) {
  auto id = chat::app::ensure_document_url(document);
  if (!id) {
    std::cerr << "chatctl: " << id.error() << "\n";
    return 1;
  }
  std::cout << id->url() << "\n";
  return 0;
}

}  // namespace chat::chatctl
