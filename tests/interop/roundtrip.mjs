// Reads a JSON array of documents (each Automerge chunks as hex) from stdin. For each, loads it
// in Automerge, saves and reloads the result, and prints what the reloaded document holds:
// [{heads, reloaded_heads, changes (hex), json, saved (hex)}], or {error} for one that fails.
// Usage: node roundtrip.mjs < docs.json
import * as A from "@automerge/automerge"
import { readFileSync } from "node:fs"

const hex = (b) => Buffer.from(b).toString("hex")
const docs = JSON.parse(readFileSync(0, "utf8"))
console.log(JSON.stringify(docs.map((h) => {
  try {
    const doc = A.load(Uint8Array.from(Buffer.from(h, "hex")))
    const saved = A.save(doc)
    const again = A.load(saved)
    const out = {
      heads: A.getHeads(doc),
      reloaded_heads: A.getHeads(again),
      changes: A.getAllChanges(again).map(hex),
      json: A.toJS(again),
      saved: hex(saved),
    }
    // Last: a change to `again` shows in what is read from it afterwards.
    const more = A.change(again, { time: 0 }, (d) => { d.added_by_automerge = 1 })
    const plus = Buffer.concat([Buffer.from(saved), Buffer.from(A.saveSince(more, A.getHeads(again)))])
    return { ...out, plus: hex(plus), plus_heads: A.getHeads(more), plus_json: A.toJS(more) }
  } catch (e) {
    return { error: String(e) }
  }
}), (_, v) => (typeof v === "bigint" ? Number(v) : v)))
