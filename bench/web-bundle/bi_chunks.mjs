// The BI page's own chunks (its page chunk, the charting library and anything else only it
// loads), their Brotli sizes, and proof that the sign-in and workbench routes load none of
// them: each route's closure (the document's entry plus the page chunk and their static
// imports) is checked against the BI chunks.
//   node bench/web-bundle/bi_chunks.mjs [dist folder]     (default build/web-dist)
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const dist = process.argv[2] ?? 'build/web-dist'
const assets = join(dist, 'assets')
const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
const kb = (bytes) => (bytes / 1024).toFixed(1)

const files = readdirSync(assets).filter((f) => f.endsWith('.js') || f.endsWith('.css'))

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
    if (seen.has(file) || !files.includes(file)) continue
    seen.add(file)
    stack.push(...staticImports(file))
  }
  return seen
}

const html = readFileSync(join(dist, 'index.html'), 'utf8')
const entry = [...html.matchAll(/\/assets\/([^"']+\.(?:js|css))/g)].map((m) => m[1])
const shared = closure(entry)
const pageFiles = (page) => files.filter((f) => f.startsWith(page + '-'))
const routeLoads = (page) => new Set([...shared, ...closure(pageFiles(page))])

const others = files
  .filter((f) => /^[A-Z]/.test(f) && !f.startsWith('BIReport-'))
  .map((f) => f.split('-')[0])
const loadedElsewhere = new Set([...new Set(others)].flatMap((p) => [...routeLoads(p)]))
const biOnly = [...routeLoads('BIReport')].filter((f) => !loadedElsewhere.has(f))

let total = 0
console.log('BI page chunk                           brotli KB')
for (const f of biOnly.sort()) {
  const size = brotli(readFileSync(join(assets, f)))
  total += size
  console.log(f.padEnd(40) + kb(size).padStart(8))
}
console.log(`BI page's own chunks: ${kb(total)} KB brotli in ${biOnly.length} files`)

let fails = biOnly.some((f) => f.startsWith('echarts-')) ? 0 : 1
if (fails) console.log('the charting library is not in a chunk of the BI page alone')
for (const page of ['AdminLogin', 'AgentLogin', 'Workbench']) {
  const leaked = [...routeLoads(page)].filter((f) => biOnly.includes(f) || f.startsWith('echarts-'))
  if (leaked.length) fails += 1
  console.log(`${page} route loads ${leaked.length} BI chunks${leaked.length ? ': ' + leaked.join(', ') : ''}`)
}
process.exitCode = fails ? 1 : 0
