// Prints reference encodings made by the Automerge libraries, as JSON on stdout, for the sync
// codec tests: sync messages (with their bloom filters and the hashes behind them), an encoded
// sync state, document URLs and Repo network messages in CBOR.
import * as A from "@automerge/automerge"
import { cbor, generateAutomergeUrl, parseAutomergeUrl } from "@automerge/automerge-repo"

const hex = (bytes) => Buffer.from(bytes).toString("hex")

let a = A.from({ greeting: "hello" })
for (let i = 0; i < 40; i++) a = A.change(a, (d) => { d[`k${i}`] = i })
// The first message's bloom filter summarises exactly these.
const hashes = A.getAllChanges(a).map((c) => A.decodeChange(c).hash)
let b = A.from({ other: true })
b = A.change(b, (d) => { d.more = "text" })

// a's first message to a fresh peer, then b's answer, then a's reply carrying changes.
let sa = A.initSyncState()
let sb = A.initSyncState()
const messages = []
let m
;[sa, m] = A.generateSyncMessage(a, sa)
messages.push(m)
;[b, sb] = A.receiveSyncMessage(b, sb, m)
;[sb, m] = A.generateSyncMessage(b, sb)
messages.push(m)
;[a, sa] = A.receiveSyncMessage(a, sa, m)
;[sa, m] = A.generateSyncMessage(a, sa)
messages.push(m)

const first = A.decodeSyncMessage(messages[0])

const urls = []
for (let i = 0; i < 4; i++) {
  const url = generateAutomergeUrl()
  urls.push({ url, id: hex(parseAutomergeUrl(url).binaryDocumentId) })
}

const repo = [
  { type: "peer", senderId: "server", targetId: "us", selectedProtocolVersion: "1",
    peerMetadata: { isEphemeral: false, storageId: "abc" } },
  { type: "sync", senderId: "server", targetId: "us", documentId: "docid",
    data: new Uint8Array([0x42, 0, 0, 0, 0]) },
  { type: "doc-unavailable", senderId: "server", targetId: "us", documentId: "docid" },
  { type: "error", senderId: "server", targetId: "us", message: "unsupported protocol version" },
  { type: "ephemeral", senderId: "server", targetId: "us", documentId: "docid", count: 3,
    sessionId: "s", data: new Uint8Array([1, 2, 3]) },
  { type: "remote-heads-changed", senderId: "server", targetId: "us", documentId: "docid",
    newHeads: { abc: { heads: ["x"], timestamp: 1 } } },
]

console.log(JSON.stringify({
  messages: messages.map(hex),
  first_bloom: hex(first.have[0].bloom),
  first_heads: first.heads,
  hashes,
  sync_state: hex(A.encodeSyncState(sa)),
  sync_state_heads: A.decodeSyncState(A.encodeSyncState(sa)).sharedHeads,
  urls,
  repo: repo.map((r) => ({ type: r.type, cbor: hex(cbor.encode(r)) })),
}))
