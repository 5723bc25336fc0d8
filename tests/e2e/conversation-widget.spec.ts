import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { expect, test } from "@playwright/test";
import {
  agentPage,
  agentServesVisitor,
  DEMO_CHAT_PATH,
  visitorAsksForHuman,
  visitorPage,
} from "./conversationFlow";

// The same conversation through the embed widget on a customer's site: a page served from
// another origin (its own port) that loads the service's /widget.js.

let site: Server;
let siteOrigin = "";

function hostPage(service: string): string {
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>客户官网</title></head>
<body>
  <h1>欢迎光临客户官网</h1>
  <script>window.YCY_CONFIG = { chatUrl: ${JSON.stringify(service + DEMO_CHAT_PATH)} }</script>
  <script src="${service}/widget.js"></script>
  <script src="${service}/widget.js"></script>
</body></html>`;
}

test.beforeAll(async ({ baseURL }) => {
  const service = new URL(baseURL!).origin;
  site = createServer((_req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(hostPage(service));
  });
  await new Promise<void>((resolve) => site.listen(0, "127.0.0.1", resolve));
  siteOrigin = `http://127.0.0.1:${(site.address() as AddressInfo).port}`;
  expect(siteOrigin).not.toBe(service);
});

test.afterAll(async () => {
  await new Promise<void>((resolve) => site.close(() => resolve()));
});

test("a visitor on another site chats through the widget with an agent", async ({
  browser,
}) => {
  test.setTimeout(90_000);
  const visitor = await visitorPage(browser);
  await visitor.goto(siteOrigin + "/");
  await expect(visitor.locator("#ycy-launcher")).toHaveCount(1); // included twice, added once
  await expect(visitor.locator("#ycy-frame")).toBeHidden();

  await visitor.locator("#ycy-launcher").click();
  await expect(visitor.locator("#ycy-frame")).toBeVisible();
  await expect(visitor.locator("#ycy-close")).toBeVisible();
  const chat = visitor.frameLocator("#ycy-frame");
  await visitorAsksForHuman(chat);

  // Hiding and showing the frame keeps the conversation.
  await visitor.locator("#ycy-close").click();
  await expect(visitor.locator("#ycy-frame")).toBeHidden();
  await visitor.locator("#ycy-launcher").click();
  await expect(chat.getByText("已为您转接人工客服，请稍候...")).toBeVisible();

  const frame = visitor.frames().find((f) => f.url().includes("/chat"));
  expect(frame, "the chat page runs in the widget's frame").toBeTruthy();
  const sessionId = await frame!.evaluate(
    () => localStorage.getItem("ycy_session_id") ?? "",
  );
  expect(sessionId).not.toBe("");

  const agent = await agentPage(browser);
  await agentServesVisitor(agent, chat, sessionId);
});

test.describe("the widget's close button", () => {
  for (const viewport of [
    { width: 1440, height: 900 },
    { width: 390, height: 844 },
  ]) {
    test(`covers nothing of the chat at ${viewport.width}px`, async ({ browser }) => {
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      await page.goto(siteOrigin + "/");
      await page.locator("#ycy-launcher").click();
      const chat = page.frameLocator("#ycy-frame");
      const send = chat.getByRole("button", { name: /^(发送|Send)$/ });
      await expect(send).toBeVisible();
      const close = await page.locator("#ycy-close").boundingBox();
      const frame = await page.locator("#ycy-frame").boundingBox();
      expect(close && frame).toBeTruthy();
      const overlaps =
        close!.x < frame!.x + frame!.width &&
        close!.x + close!.width > frame!.x &&
        close!.y < frame!.y + frame!.height &&
        close!.y + close!.height > frame!.y;
      expect(overlaps, "the close button lies over the chat frame").toBe(false);
      expect(close!.y).toBeGreaterThanOrEqual(0);
      expect(close!.x + close!.width).toBeLessThanOrEqual(viewport.width);
      await page.locator("#ycy-close").click();
      await expect(page.locator("#ycy-frame")).toBeHidden();
      await context.close();
    });
  }
});
