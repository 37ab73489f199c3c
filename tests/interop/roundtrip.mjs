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
    return {
      heads: A.getHeads(doc),
      reloaded_heads: A.getHeads(again),
      changes: A.getAllChanges(again).map(hex),
      json: A.toJS(again),
      saved: hex(saved),
    }
  } catch (e) {
    return { error: String(e) }
  }
}), (_, v) => (typeof v === "bigint" ? Number(v) : v)))
