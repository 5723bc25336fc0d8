/**
 * Values that belong to a deployment rather than to the code: the public marketing site,
 * the support contacts, and the API host of the mobile shell. Change them here.
 */
export const deploymentSettings = {
  /** API host a mobile shell uses when the user has not chosen a server address. */
  mobileApiBase: 'https://api.yanchucloud.example',
  /** Where the desktop shell looks for the backend service by default. */
  desktopApiBase: 'http://127.0.0.1:8000',
  supportEmail: 'support@yanchucloud.example',
  supportWechat: 'yanchuyun-kefu',
  site: {
    home: 'https://www.yanchucloud.example/',
    homeEn: 'https://www.yanchucloud.example/en/',
    products: 'https://www.yanchucloud.example/products',
    advantages: 'https://www.yanchucloud.example/advantages',
    scenarios: 'https://www.yanchucloud.example/scenarios',
    solutions: 'https://www.yanchucloud.example/solutions',
    pricing: 'https://www.yanchucloud.example/pricing',
    personalisation: 'https://www.yanchucloud.example/personalisation',
    developers: 'https://www.yanchucloud.example/developers',
    cases: 'https://www.yanchucloud.example/cases',
    news: 'https://www.yanchucloud.example/news',
    help: 'https://www.yanchucloud.example/help',
    faq: 'https://www.yanchucloud.example/faq',
    about: 'https://www.yanchucloud.example/about',
    partners: 'https://www.yanchucloud.example/partners',
    contact: 'https://www.yanchucloud.example/contact',
    privacy: 'https://www.yanchucloud.example/privacy',
    terms: 'https://www.yanchucloud.example/terms',
    business: 'https://www.yanchucloud.example/business',
    memberCentre: 'https://www.yanchucloud.example/member',
  },
} as const
