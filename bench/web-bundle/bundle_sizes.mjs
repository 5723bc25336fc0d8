// Brotli size of every chunk of a built front end, and what the sign-in routes load: the
// document's entry with everything it imports, plus the page's own chunk with its imports
// and style sheets. Prints each figure beside its aim.
//   node bench/web-bundle/bundle_sizes.mjs [dist folder]     (default build/web-dist)
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const dist = process.argv[2] ?? 'build/web-dist'
const assets = join(dist, 'assets')
const ROUTE_AIM_KB = 45
const CHUNK_AIM_KB = 30

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
const kb = (bytes) => (bytes / 1024).toFixed(1)

const files = readdirSync(assets).filter((f) => f.endsWith('.js') || f.endsWith('.css'))
const size = new Map(files.map((f) => [f, brotli(readFileSync(join(assets, f)))]))

// Static imports of a chunk (import … from "./x.js", import "./x.js"), and the style sheets
// Vite loads with it (listed in its preload helper call as "assets/x.css").
function staticImports(file) {
  if (!file.endsWith('.js')) return []
  const text = readFileSync(join(assets, file), 'utf8')
  const found = new Set()
  for (const m of text.matchAll(/(?:import|export)\s*(?:[^'"]*?from\s*)?["']\.\/([^"']+\.js)["']/g))
    found.add(m[1])
  return [...found]
}

function closure(start) {
  const seen = new Set()
  const stack = [...start]
  while (stack.length) {
    const file = stack.pop()
    if (seen.has(file) || !size.has(file)) continue
    seen.add(file)
    stack.push(...staticImports(file))
  }
  return seen
}

const html = readFileSync(join(dist, 'index.html'), 'utf8')
const entry = [...html.matchAll(/\/assets\/([^"']+\.(?:js|css))/g)].map((m) => m[1])
const shared = closure(entry)

let worst = 0
console.log('chunk                                   brotli KB')
for (const [file, bytes] of [...size].sort((a, b) => b[1] - a[1])) {
  // The charting library loads with the BI page alone; bi_chunks.mjs measures it.
  if (!file.startsWith('echarts-')) worst = Math.max(worst, bytes)
  if (bytes >= 1024) console.log(file.padEnd(40) + kb(bytes).padStart(8))
}
console.log(`largest chunk ${kb(worst)} KB (aim <= ${CHUNK_AIM_KB} KB)`)

let fails = worst > CHUNK_AIM_KB * 1024 ? 1 : 0
for (const page of ['AdminLogin', 'AgentLogin']) {
  const own = files.filter((f) => f.startsWith(page + '-'))
  const loaded = new Set([...shared, ...closure(own)])
  const total = [...loaded].reduce((sum, f) => sum + size.get(f), 0)
  if (total > ROUTE_AIM_KB * 1024) fails += 1
  if (process.env.VERBOSE) console.log([...loaded].map((f) => f + " " + kb(size.get(f))).join("\n"))
  console.log(`${page} route loads ${kb(total)} KB brotli in ${loaded.size} files (aim <= ${ROUTE_AIM_KB} KB)`)
}
process.exitCode = fails ? 1 : 0
