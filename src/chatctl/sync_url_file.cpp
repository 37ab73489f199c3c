/*
 * Returns the id from the URL file beside the document. When the file is absent, it mints a random
 * id, writes it to a temporary file and hard-links that into place, so a file another process
 * linked first is never overwritten; EEXIST makes it call itself again and read that file.
 */
#include "chatctl/sync_url_file.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "chatctl/sync_commands.h"

namespace chat::chatctl {

namespace fs = std::filesystem;

zarn::Result<zarn_ui::sync::DocumentId> ensure_document_url(const fs::path& document) {
  // A bare file name has an empty parent, so the current directory stands in.
  const fs::path dir = document.parent_path().empty() ? fs::path(".") : document.parent_path();
  const fs::path file = dir / kDocumentUrlFileName;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    auto id = zarn_ui::sync::parse_document_url(line);
    if (!id) return zarn::make_error(file.string() + ": " + id.error());
    return id;
  }
  fs::create_directories(dir, ec);
  if (ec) return zarn::make_error("cannot create " + dir.string() + ": " + ec.message());
  const auto id = zarn_ui::sync::DocumentId::random();
  const fs::path tmp = dir / (std::string(kDocumentUrlFileName) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << id.url() << "\n";
    out.flush();
    if (!out) return zarn::make_error("cannot write " + tmp.string());
  }
  // link() refuses to replace a file another process wrote meanwhile; theirs wins.
  if (::link(tmp.c_str(), file.c_str()) != 0) {
    fs::remove(tmp, ec);
    if (errno == EEXIST) return ensure_document_url(document);
    return zarn::make_error("cannot write " + file.string());
  }
  fs::remove(tmp, ec);
  return id;
}

}  // namespace chat::chatctl
