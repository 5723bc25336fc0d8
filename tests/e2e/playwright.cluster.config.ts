import { defineConfig } from '@playwright/test'
import base from './playwright.config'

// The journeys through nginx in front of two instances on one PostgreSQL database
// (deploy/cluster), started by their own global setup.
export default defineConfig({
  ...base,
  testDir: './cluster',
  testMatch: '*.spec.ts',
  testIgnore: [],
  globalSetup: './support/cluster-setup.ts',
})
