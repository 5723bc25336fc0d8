import { defineAsyncComponent } from 'vue'

/**
 * The server-address gear, loaded only where it shows (inside the desktop shell), so the
 * sign-in pages in a browser do not carry its dialog. Render it with v-if="isDesktopShell".
 */
export const LazyDesktopSettings = defineAsyncComponent(() => import('./DesktopSettings.vue'))
