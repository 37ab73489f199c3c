// Prints the changes of a small Automerge document as JSON, for tests that need real Automerge
// change chunks: [{hash, deps, bytes}] in causal order. Usage: node make_changes.mjs <prefix> <n>
// makes one change per key "<prefix>0" .. "<prefix>n-1".
import * as A from "@automerge/automerge"

const [prefix, n] = [process.argv[2], Number(process.argv[3])]
let doc = A.init()
for (let i = 0; i < n; i++) doc = A.change(doc, (d) => { d[`${prefix}${i}`] = i })
console.log(JSON.stringify(A.getAllChanges(doc).map((c) => {
  const decoded = A.decodeChange(c)
  return { hash: decoded.hash, deps: decoded.deps, bytes: Buffer.from(c).toString("hex") }
})))
