import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Chunk names: every page module keeps its component's name (Rolldown names a lazily
// imported chunk after its file); Vue and the router go to `vue` and `vue-router`; code that
// several pages share is split by Rolldown along what each page imports, so a sign-in page
// loads only the spine it needs (bench/web-bundle measures it: at most 45 KB Brotli for a
// sign-in route, no chunk above 30 KB).
export default defineConfig({
  base: '/',
  plugins: [vue()],
  // Every component uses <script setup>: Vue's Options API support is dead weight.
  define: { __VUE_OPTIONS_API__: 'false' },
  server: { port: 5174, strictPort: true },
  preview: { port: 5174, strictPort: true },
  build: {
    target: 'es2020',
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            // The charting library serves the BI page alone: its own chunk, never part of `vue`.
            {
              name: 'echarts',
              test: /[\\/]node_modules[\\/](echarts|zrender|tslib)[\\/]/,
              priority: 4,
            },
            { name: 'vue-router', test: /[\\/]node_modules[\\/]vue-router[\\/]/, priority: 3 },
            // Vue itself only: another library (the QR code drawer, ...) stays with the pages
            // that import it instead of riding along on every route.
            { name: 'vue', test: /[\\/]node_modules[\\/](vue|@vue)[\\/]/, priority: 2 },
          ],
        },
      },
    },
  },
})
