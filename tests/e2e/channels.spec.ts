import { createHash } from "node:crypto";
import AxeBuilder from "@axe-core/playwright";
import { expect, test } from "@playwright/test";
import type { Page } from "@playwright/test";
import { agentPage, agentSessions } from "./conversationFlow";

// An administrator connects an official account, copies its token, and a message the platform
// delivers with that token's signature reaches an agent's workbench queue.

async function adminPage(page: Page): Promise<void> {
  await page.goto("/admin/login");
  await page.getByPlaceholder("管理员账号").fill("admin");
  await page.getByPlaceholder("密码").fill("admin123");
  await page.getByRole("button", { name: "登 录" }).click();
  await page.waitForURL("**/admin/dashboard");
}

/** What the platform signs: SHA-1 over the sorted token, timestamp and nonce. */
function wechatSignature(
  token: string,
  timestamp: string,
  nonce: string,
): string {
  return createHash("sha1")
    .update([token, timestamp, nonce].sort().join(""))
    .digest("hex");
}

test("an administrator adds an official account and a signed platform message reaches the queue", async ({
  browser,
}) => {
  test.setTimeout(90_000);
  const context = await browser.newContext({
    locale: "zh-CN",
    permissions: ["clipboard-read", "clipboard-write"],
  });
  const page = await context.newPage();
  await adminPage(page);
  await page.goto("/admin/channels");
  await expect(page.getByRole("heading", { name: "渠道接入" })).toBeVisible();

  const name = "E2E 公众号 " + Date.now().toString(36);
  await page.getByRole("button", { name: "新增渠道" }).click();
  const dialog = page.getByRole("dialog", { name: "新增渠道" });
  await dialog.getByPlaceholder("如：官网客服、公众号、小程序").fill(name);
  await expect(
    dialog.getByRole("radio", { name: /微信公众号/ }),
  ).toHaveAttribute("aria-checked", "true");
  await expect(
    dialog.getByText("需在微信后台「服务器配置」填写回调地址与 Token"),
  ).toBeVisible();
  await dialog.getByPlaceholder("AppID（公众号）").fill("wxe2e0001");
  await dialog
    .getByPlaceholder("仅服务端可见，请妥善保管")
    .fill("e2e-app-secret");
  await dialog.getByRole("button", { name: "保存" }).click();
  await expect(dialog).toBeHidden();

  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row).toBeVisible();
  await expect(row.getByText("启用")).toBeVisible();
  await expect(row).not.toContainText("e2e-app-secret");

  const accessibility = await new AxeBuilder({ page })
    .include("main")
    .analyze();
  expect(
    accessibility.violations.filter(
      (v) => v.impact === "serious" || v.impact === "critical",
    ),
  ).toEqual([]);

  const alerts: string[] = [];
  page.on("dialog", (d) => {
    alerts.push(d.message());
    void d.accept();
  });
  await row.getByRole("button", { name: `复制 ${name} 的 Token` }).click();
  await expect
    .poll(() => alerts)
    .toContain("Token 已复制，请粘贴到对应平台后台");
  const token = await page.evaluate(() => navigator.clipboard.readText());
  expect(token).toHaveLength(32);
  await expect(row.getByText(token.slice(0, 8) + "••••••••")).toBeVisible();

  await row.getByRole("button", { name: `复制 ${name} 的回调地址` }).click();
  const callback = await page.evaluate(() => navigator.clipboard.readText());
  expect(callback).toMatch(/\/api\/channels\/\d+\/callback$/);

  // The platform: GET verification, then a text message asking for a human.
  const timestamp = String(Math.floor(Date.now() / 1000));
  const nonce = "e2e" + Date.now();
  const query = `timestamp=${timestamp}&nonce=${nonce}&signature=${wechatSignature(token, timestamp, nonce)}`;
  const check = await page.request.get(`${callback}?${query}&echostr=ok-e2e`);
  expect(await check.text()).toBe("ok-e2e");
  const openid = "oE2E" + Date.now();
  const marker = "订单 " + openid + " 请转人工";
  const refused = await page.request.post(
    `${callback}?${query.replace(/signature=\w+/, "signature=0")}`,
    {
      headers: { "Content-Type": "text/xml" },
      data: "<xml></xml>",
    },
  );
  expect(refused.status()).toBe(403);
  const delivered = await page.request.post(
    `${callback}?${query}&openid=${openid}`,
    {
      headers: { "Content-Type": "text/xml" },
      data:
        `<xml><ToUserName><![CDATA[gh_e2e]]></ToUserName><FromUserName><![CDATA[${openid}]]></FromUserName>` +
        `<CreateTime>${timestamp}</CreateTime><MsgType><![CDATA[text]]></MsgType>` +
        `<Content><![CDATA[${marker}]]></Content><MsgId>${Date.now()}</MsgId></xml>`,
    },
  );
  expect(delivered.status()).toBe(200);

  const agent = await agentPage(browser);
  const list = await agentSessions(agent);
  const queued = list.find((c) => c.last_message === marker);
  expect(queued, "the platform's conversation is queued").toBeTruthy();
  expect(queued!.source).toBe("wechat");
  expect(queued!.status).toBe("waiting");
  const item = agent
    .locator(".conversation", { hasText: queued!.customer_name })
    .first();
  await expect(item).toBeVisible();
  await expect(item.getByText("公众号")).toBeVisible();
  await context.close();
});
