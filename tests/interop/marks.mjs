// Documents with text marks, byte strings and the other scalar kinds, for tests of readers
// that keep what they do not edit.
//   node marks.mjs make
//     prints [{name, doc, changes, heads, texts, marks, json}]: each document's save and
//     change chunks (hex), heads, the text of every text under the root ("texts": key ->
//     string) with its marks, and the JSON form (bytes as {bytes: hex}).
//   node marks.mjs check < [{bytes, splices?}]
//     loads each entry's chunks (hex) and prints the same fields for it; with splices
//     [{key, index, text}] also makes each splice on its own copy of the loaded document and
//     prints the text and marks after it ("spliced"), so a writer can compare where its own
//     insert landed.
import * as A from "@automerge/automerge"
import { readFileSync } from "node:fs"

const hex = (b) => Buffer.from(b).toString("hex")
const unhex = (s) => Uint8Array.from(Buffer.from(s, "hex"))
const actor = (n) => n.repeat(32)

const plain = (v) => {
  if (v instanceof Uint8Array) return { bytes: hex(v) }
  if (v instanceof Date) return v.getTime()
  if (A.isImmutableString(v)) return v.toString()
  if (typeof v === "bigint") return Number(v)
  if (v instanceof A.Counter) return v.value
  if (Array.isArray(v)) return v.map(plain)
  if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)]))
  return v
}

const describe = (doc) => {
  const texts = {}
  const marks = {}
  for (const [k, v] of Object.entries(doc)) {
    if (typeof v !== "string") continue
    texts[k] = v
    marks[k] = A.marks(doc, [k]).map((m) => ({ ...m, value: plain(m.value) }))
  }
  return { heads: A.getHeads(doc), texts, marks, json: plain(A.toJS(doc)) }
}

const change = (doc, f) => A.change(doc, { time: 0 }, f)

function scenarios() {
  const out = []
  const add = (name, doc) =>
    out.push({ name, doc: hex(A.save(doc)), changes: A.getAllChanges(doc).map(hex), ...describe(doc) })

  // Every expand kind and several value kinds on one text, edited after the marks were made.
  {
    let d = change(A.init({ actor: actor("a") }), (d) => { d.text = "hello brave new world" })
    d = change(d, (d) => {
      A.mark(d, ["text"], { start: 0, end: 5, expand: "after" }, "bold", true)
      A.mark(d, ["text"], { start: 6, end: 11, expand: "none" }, "link", "https://example.org")
      A.mark(d, ["text"], { start: 2, end: 14, expand: "both" }, "size", 12)
      A.mark(d, ["text"], { start: 12, end: 15, expand: "before" }, "ratio", 1.5)
      A.mark(d, ["text"], { start: 16, end: 21 }, "blob", new Uint8Array([1, 2, 255]))
    })
    d = change(d, (d) => { A.unmark(d, ["text"], { start: 1, end: 3, expand: "none" }, "bold") })
    d = change(d, (d) => {
      A.splice(d, ["text"], 5, 0, "!")
      A.splice(d, ["text"], 8, 2, "")
      A.splice(d, ["text"], 0, 0, ">")
    })
    add("expand kinds", d)
  }
  // Concurrent marks and edits by two actors, merged.
  {
    const base = change(A.init({ actor: actor("b") }), (d) => { d.note = "one two three" })
    let x = change(A.clone(base, { actor: actor("c") }), (d) => {
      A.mark(d, ["note"], { start: 4, end: 7, expand: "both" }, "em", true)
      A.splice(d, ["note"], 7, 0, "!")
    })
    let y = change(A.clone(base, { actor: actor("d") }), (d) => {
      A.mark(d, ["note"], { start: 0, end: 7, expand: "after" }, "em", false)
      A.splice(d, ["note"], 4, 0, "and ")
    })
    add("concurrent marks", A.merge(x, y))
  }
  // Byte strings and the other scalar kinds in maps and lists, next to a marked text.
  {
    let d = change(A.init({ actor: actor("e") }), (d) => {
      d.bin = new Uint8Array([0, 1, 2, 255])
      d.empty = new Uint8Array([])
      d.list = [new Uint8Array([7]), new A.Uint(5), 2.5, null, true, new Date(1234)]
      d.count = new A.Counter(3)
      d.caption = "abc"
    })
    d = change(d, (d) => {
      d.list[1] = new Uint8Array([8, 9])
      d.count.increment(2)
      A.mark(d, ["caption"], { start: 0, end: 3, expand: "both" }, "when", new Date(5))
    })
    add("bytes and scalars", d)
  }
  // A mark over a whole text that grows at both ends, and an empty span.
  {
    let d = change(A.init({ actor: actor("f") }), (d) => { d.t = "mid" })
    d = change(d, (d) => {
      A.mark(d, ["t"], { start: 0, end: 3, expand: "both" }, "all", "x")
      A.mark(d, ["t"], { start: 1, end: 1, expand: "both" }, "dot", null)
      A.mark(d, ["t"], { start: 3, end: 3, expand: "none" }, "tail", 0)
    })
    d = change(d, (d) => {
      A.splice(d, ["t"], 3, 0, "E")
      A.splice(d, ["t"], 0, 0, "S")
    })
    add("whole text", d)
  }
  return out
}

const mode = process.argv[2]
if (mode === "make") {
  console.log(JSON.stringify(scenarios()))
} else if (mode === "check") {
  const input = JSON.parse(readFileSync(0, "utf8"))
  console.log(JSON.stringify(input.map((e) => {
    try {
      const doc = A.load(unhex(e.bytes))
      const out = { ...describe(doc), changes: A.getAllChanges(doc).map(hex) }
      out.spliced = (e.splices || []).map((s) => {
        const d = change(A.clone(doc, { actor: actor("9") }), (d) => A.splice(d, [s.key], s.index, 0, s.text))
        return { heads: A.getHeads(d), text: d[s.key], marks: describe(d).marks[s.key] }
      })
      // Concurrent edits to merge: an insert next to each splice point, by another actor.
      if (e.concurrent) {
        const d = change(A.clone(doc, { actor: actor("8") }), (d) => {
          for (const s of e.concurrent) A.splice(d, [s.key], s.index, 0, s.text)
        })
        out.concurrent = hex(A.saveSince(d, A.getHeads(doc)))
        if (e.ours) {
          const merged = A.loadIncremental(d, unhex(e.ours))
          out.merged = describe(merged)
        }
      }
      return out
    } catch (err) {
      return { error: String(err) }
    }
  })))
} else {
  console.error("usage: node marks.mjs make | check")
  process.exit(2)
}
