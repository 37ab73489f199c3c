// Document persistence: the platform opens the workspace document, hosts it, and saves it.
// The file is a sequence of Automerge chunks (what Document::save wrote, then appended change
// chunks), each self-checking. A torn final chunk is ignored; a damaged file keeps every chunk
// that verifies and is renamed aside (never overwritten or shortened); files in the engine's
// earlier format are migrated with the old file kept beside the new one. An exclusive lock on
// the file itself (whatever path names it) keeps a second process out.
// UI thread: the hosting loop owns the returned handle.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/crdt/document.h"

namespace zarn_ui::persist {

// What the platform passes through the application's document-opening callback.
struct OpenContext {
  std::string app_id;  // names the application in log lines
};
struct OpenOptions {
  // Saving waits this long after the last change, so a burst of edits costs one append.
  std::chrono::milliseconds debounce{250};
};

// What opening found that the person should hear about.
struct OpenReport {
  std::optional<std::filesystem::path> set_aside;  // where a damaged or unreadable file went
  std::string damage;                              // why, when set aside
  std::optional<std::filesystem::path> backup;     // the old-format file kept after migrating
  bool torn_tail = false;                          // an incomplete final append was dropped
};

// Files larger than this are refused rather than read into memory.
inline constexpr std::uintmax_t kMaxDocumentFile = std::uintmax_t{1} << 30;

class DocumentHandle {
 public:
  virtual ~DocumentHandle() = default;
  virtual crdt::Document& doc() = 0;
  // The backing file, or empty for an in-memory document.
  virtual const std::filesystem::path& path() const = 0;
  // Commits and writes whatever changed since the last save; a no-op when nothing did.
  virtual zarn::Result<void> save() = 0;
  // Tells the handle the document may have changed; saving follows after the debounce.
  virtual void note_changed(std::chrono::steady_clock::time_point now) = 0;
  // Saves when a change is pending and the debounce has passed; call from the event loop.
  virtual zarn::Result<void> save_if_due(std::chrono::steady_clock::time_point now) = 0;
  // When the loop should wake for save_if_due, if a save is pending.
  virtual std::optional<std::chrono::steady_clock::time_point> save_deadline() const = 0;
  // Puts `doc` in place of the document (joining another workspace) and writes it whole; the
  // old content is not merged. The document object keeps its address.
  virtual zarn::Result<void> replace(crdt::Document doc) {
    this->doc() = std::move(doc);
    return save();
  }
  virtual const OpenReport& open_report() const {
    static const OpenReport none;
    return none;
  }
  // Where an unreadable file found at open was moved, so the application can say so.
  std::optional<std::filesystem::path> set_aside_path() const { return open_report().set_aside; }
};

// An in-memory document; nothing is saved.
zarn::Result<std::unique_ptr<DocumentHandle>> open(const OpenContext& ctx,
                                                  const OpenOptions& options);

// Loads the file at `path` or creates it (and its parent folders). Fails with a clear message
// when another process holds the file's lock or the folder cannot be written.
// Reads the document at `path` without writing anything (no lock, no migration, no repair).
// `damage` says what could not be read when some chunks failed; the document then holds every
// chunk that verified.
struct ReadDocument {
  crdt::Document doc;
  std::string damage;
  bool torn_tail = false;
};
zarn::Result<ReadDocument> read_document(const std::filesystem::path& path);

zarn::Result<std::unique_ptr<DocumentHandle>> open_migrating(const OpenContext& ctx,
                                                            const OpenOptions& options,
                                                            const std::filesystem::path& path);

}  // namespace zarn_ui::persist
