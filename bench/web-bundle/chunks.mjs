// What a built front end ships: its chunks and style sheets, their Brotli sizes, and which of
// them a route loads (the document's entry with its static imports, plus the page's own
// chunks with theirs). The bundle benchmarks measure with it.
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

export const kb = (bytes) => (bytes / 1024).toFixed(1)

export function openBuild(dist) {
  const assets = join(dist, 'assets')
  const files = readdirSync(assets).filter((f) => f.endsWith('.js') || f.endsWith('.css'))
  const known = new Set(files)

  const brotli = (file) =>
    brotliCompressSync(readFileSync(join(assets, file)), {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
    }).length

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
      if (seen.has(file) || !known.has(file)) continue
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

  return { files, brotli, pageFiles, routeLoads }
}
