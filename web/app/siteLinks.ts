import { deploymentSettings } from './deploymentSettings'

/** A link to a page of the public marketing site. */
export interface SiteLink {
  label: string
  href: string
}

const site = deploymentSettings.site

/** The ten links of the marketing top bar, in order. */
export const topBarLinks: readonly SiteLink[] = [
  { label: '产品服务', href: site.products },
  { label: '核心优势', href: site.advantages },
  { label: '应用场景', href: site.scenarios },
  { label: '解决方案', href: site.solutions },
  { label: '定价', href: site.pricing },
  { label: '开发者中心', href: site.developers },
  { label: '客户案例', href: site.cases },
  { label: '关于我们', href: site.about },
  { label: '渠道合作', href: site.partners },
  { label: '联系我们', href: site.contact },
]

export const languageLinks: readonly SiteLink[] = [
  { label: '中', href: site.home },
  { label: 'EN', href: site.homeEn },
]

export interface FooterColumn {
  title: string
  links: readonly SiteLink[]
}

export const footerColumns: readonly FooterColumn[] = [
  {
    title: '产品',
    links: [
      { label: '产品服务', href: site.products },
      { label: '核心优势', href: site.advantages },
      { label: '应用场景', href: site.scenarios },
      { label: '价格套餐', href: site.pricing },
      { label: '千人千面', href: site.personalisation },
      { label: '开发者中心', href: site.developers },
    ],
  },
  {
    title: '资讯',
    links: [
      { label: '解决方案', href: site.solutions },
      { label: '客户案例', href: site.cases },
      { label: '新闻资讯', href: site.news },
      { label: '帮助文档', href: site.help },
      { label: '常见问题', href: site.faq },
    ],
  },
  {
    title: '关于',
    links: [
      { label: '公司官网', href: site.home },
      { label: '关于我们', href: site.about },
      { label: '联系我们', href: site.contact },
      { label: '隐私政策', href: site.privacy },
      { label: '服务协议', href: site.terms },
      { label: 'English', href: site.homeEn },
    ],
  },
]

export const footerBottomLinks: readonly SiteLink[] = [
  { label: '隐私政策', href: site.privacy },
  { label: '服务协议', href: site.terms },
  { label: '商务合作', href: site.business },
]
