import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'jsdom',
    include: ['{app,api,pages,components,composables}/**/__tests__/**/*.test.ts'],
    restoreMocks: true,
    unstubGlobals: true,
    // Page tests import whole pages, which take seconds to compile on a busy machine.
    testTimeout: 20000,
  },
})
