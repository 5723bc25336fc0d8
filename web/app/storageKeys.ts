/** Local-storage keys of the front end. Every key begins with `ycy_` except the chat page's phone. */
export const TOKEN_KEY = 'ycy_token'
export const ROLE_KEY = 'ycy_role'
export const NICKNAME_KEY = 'ycy_nickname'
export const DESKTOP_API_KEY = 'ycy_desktop_api'
/** The public site's address for previews on the site-content page. */
export const SITE_BASE_KEY = 'ycy_site_base'
