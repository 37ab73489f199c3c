// Prints an Automerge file as JSON the way `chatctl dump` prints a document: maps as objects,
// lists as arrays, texts as strings, counters as numbers, timestamps as milliseconds, byte
// strings as {bytes: hex}.
// Usage: node dump_json.mjs <file>
import * as A from "@automerge/automerge"
import { readFileSync } from "node:fs"

const plain = (v) => {
  if (v instanceof Uint8Array) return { bytes: Buffer.from(v).toString("hex") }
  if (v instanceof Date) return v.getTime()
  if (A.isImmutableString(v)) return v.toString()
  if (typeof v === "bigint") return Number(v)
  if (Array.isArray(v)) return v.map(plain)
  if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)]))
  return v
}
console.log(JSON.stringify(plain(A.toJS(A.load(readFileSync(process.argv[2]))))))
