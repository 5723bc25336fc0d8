import { createApp } from 'vue'
import App from './App.vue'
import { forwardPreloadErrors } from './preloadError'
import { createAppRouter } from './router'
import './styles.css'

forwardPreloadErrors()
createApp(App).use(createAppRouter()).mount('#app')
