import { defineConfig } from '@playwright/test'

// The suite runs against the real reference service serving the built front end. The global
// setup starts it on a free port with fresh demo data and passes the address on through
// YANCHU_E2E_BASE_URL, which the worker processes read when they load this file.
export default defineConfig({
  testDir: '.',
  testMatch: '*.spec.ts',
  // Journeys through the load balancer have their own set-up (playwright.cluster.config.ts).
  testIgnore: 'cluster/**',
  globalSetup: './support/global-setup.ts',
  // One browser at a time: specs share one service, and sign-in hashing is CPU-bound.
  workers: 1,
  fullyParallel: false,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  retries: 0,
  reporter: 'list',
  outputDir: 'test-results',
  use: {
    baseURL: process.env.YANCHU_E2E_BASE_URL,
    browserName: 'chromium',
    headless: true,
    viewport: { width: 1440, height: 900 },
    locale: 'zh-CN',
    trace: 'retain-on-failure',
    screenshot: 'only-on-failure',
    launchOptions: {
      // Debian's Chromium; browsers are never downloaded.
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
})
