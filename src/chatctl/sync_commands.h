// chatctl's sync commands, each usable without a running application. `url` prints the
// workspace document's Automerge Repo URL, minting it on first use in the file "workspace-url"
// beside the document. `sync` exchanges changes once with a sync server and/or a peer until
// both sides hold each other's heads, saves, and prints the heads. `invite` prints the line
// another device joins with; `join` makes this data directory join a workspace. Single-threaded callers;
// networking runs on the commands' own threads.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace chat::chatctl {


// `document` is the workspace file; the URL lives beside it. Exit status 0, or 1 with a reason
// on stderr.
int run_url(const std::filesystem::path& document);

// args: [--server URL] [--peer TICKET] [--timeout SECONDS]. Exit status 0 once in sync, 1 on a
// timeout or error (with the reason), 64 for bad arguments.
int run_sync(const std::filesystem::path& document, std::span<const std::string_view> args);

// The one-line invite: the document URL, the server (ZARN_CHAT_SYNC_SERVER, else the one the
// data directory joined through) and the peers it joined from. Exit status 0, or 1.
int run_invite(const std::filesystem::path& document);

// args: INVITE [--timeout SECONDS]. Fetches the invited workspace and puts it in place of the
// document (which must not be open in a running application), then remembers its URL and
// where it came from. Exit status 0, 1 with the reason, 64 for bad arguments.
int run_join(const std::filesystem::path& document, std::span<const std::string_view> args);

}  // namespace chat::chatctl
