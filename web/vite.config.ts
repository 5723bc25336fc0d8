import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Chunk names: every page module keeps its component's name (Rolldown names a lazily
// imported chunk after its file), third-party code goes to `vendor`, and the spine and
// shared controls that every page imports go to `core`. The entry module, the global
// style sheet and lazily loaded components keep their own chunks.
const sharedCode = /\/web\/(app|api|components|composables)\//
// Pieces only some pages use stay out of `core`: the shell's server-address dialog and the
// marketing-site frame of the sign-in and registration pages.
const ownChunk =
  /\/web\/app\/(main\.ts|styles\.css|siteLinks\.ts)$|\/web\/components\/(DesktopSettings|MarketingTopBar|MarketingFooter|BrandBadge)\.vue/

function isCore(moduleId: string): boolean {
  return sharedCode.test(moduleId) && !ownChunk.test(moduleId) && !moduleId.includes('/__tests__/')
}

export default defineConfig({
  base: '/',
  plugins: [vue()],
  server: { port: 5174, strictPort: true },
  preview: { port: 5174, strictPort: true },
  build: {
    target: 'es2020',
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: 'vendor', test: /[\\/]node_modules[\\/]/, priority: 2 },
            { name: 'core', test: isCore, priority: 1 },
          ],
        },
      },
    },
  },
})
