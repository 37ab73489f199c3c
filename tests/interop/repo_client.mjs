// A sync client written with the reference Automerge Repo, for interop tests through the sync
// server. Usage:
//   node repo_client.mjs <server ws url> create <key> <value>   creates a document, prints its URL
//   node repo_client.mjs <server ws url> <document url> <key> <value>
//     finds the document, sets key = value, waits until the server holds the change, then
//     prints the document as JSON.
import { Repo } from "@automerge/automerge-repo"
import { WebSocketClientAdapter } from "@automerge/automerge-repo-network-websocket"

const [server, target, key, value] = process.argv.slice(2)
const repo = new Repo({ network: [new WebSocketClientAdapter(server)] })
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

let handle
if (target === "create") {
  handle = repo.create({ [key]: value })
} else {
  handle = await repo.find(target)
  handle.change((d) => { d[key] = value })
}
// The Repo syncs on its own; give it time to reach the server and hear back.
await settle(1500)
// Exit only once the output is written: exiting at once cuts a long document off at the
// pipe's 64 KiB.
const text = target === "create" ? handle.url : JSON.stringify(handle.doc())
process.stdout.write(text + "\n", () => process.exit(0))
