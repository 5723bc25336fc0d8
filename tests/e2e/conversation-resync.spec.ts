import { expect, test } from "@playwright/test";
import type { Browser, Page, WebSocketRoute } from "@playwright/test";
import { DEMO_CHAT_PATH, visitorPage } from "./conversationFlow";

// Live sockets that break: messages sent while a page's socket is cut all appear once after
// it reconnects, on the workbench and on the chat page, and a send cut off before its answer
// is stored once. The sockets are routed through the test so it can cut them at will; this
// spec works as agent2 on conversations it starts itself.

/** A routed socket that the test can silence (it stays open but hears nothing) and cut. */
class CuttableSockets {
  private live: WebSocketRoute[] = [];
  private silenced = false;

  async attach(page: Page, path: RegExp): Promise<void> {
    await page.routeWebSocket(path, (ws) => {
      this.live.push(ws);
      if (!this.silenced) ws.connectToServer();
    });
  }

  /** Cuts the current connection; the page's reconnect lands on a socket that hears nothing. */
  async silence(): Promise<void> {
    this.silenced = true;
    await this.closeAll();
  }

  /** Cuts the silent socket; the page's next reconnect reaches the service again. */
  async restore(): Promise<void> {
    this.silenced = false;
    await this.closeAll();
  }

  private async closeAll(): Promise<void> {
    const open = this.live;
    this.live = [];
    for (const ws of open) await ws.close({ code: 4000, reason: "cut by test" });
  }
}

async function agent2(browser: Browser, sockets?: CuttableSockets): Promise<Page> {
  const context = await browser.newContext({ locale: "zh-CN" });
  const page = await context.newPage();
  if (sockets) await sockets.attach(page, /\/api\/agent\/ws\/agent/);
  await page.goto("/agent/login");
  await page.getByPlaceholder("账号").fill("agent2");
  await page.getByPlaceholder("密码").fill("agent123");
  await page.getByRole("button", { name: "登 录" }).click();
  await page.waitForURL(/\/agent$/);
  return page;
}

async function tokenOf(page: Page): Promise<string> {
  return page.evaluate(() => localStorage.getItem("ycy_token") ?? "");
}

/** Starts a chat, asks for a human and has agent2 accept it over the API. */
async function acceptedConversation(
  visitor: Page,
  agent: Page,
): Promise<{ sessionId: string; name: string }> {
  await visitor.goto(DEMO_CHAT_PATH);
  await expect(visitor.getByText("欢迎咨询砚川演示公司")).toBeVisible();
  await visitor.getByRole("button", { name: "转人工" }).click();
  await expect(visitor.getByText("已为您转接人工客服，请稍候...")).toBeVisible();
  const sessionId = await visitor.evaluate(
    () => localStorage.getItem("ycy_session_id") ?? "",
  );
  const token = await tokenOf(agent);
  const accepted = await agent.request.post("/api/agent/accept", {
    headers: { Authorization: "Bearer " + token },
    data: { session_id: sessionId },
  });
  expect(accepted.ok()).toBe(true);
  const record = (await accepted.json()) as { customer_name: string };
  await expect(visitor.getByText("人工客服在线")).toBeVisible();
  return { sessionId, name: record.customer_name };
}

async function openInWorkbench(agent: Page, name: string): Promise<void> {
  await agent.getByRole("tab", { name: "进行中" }).click();
  await agent.locator(".conversation", { hasText: name }).first().click();
  await expect(agent.getByRole("button", { name: "结束会话" })).toBeVisible();
}

test("the workbench shows every message sent while its socket was cut, once", async ({
  browser,
}) => {
  const sockets = new CuttableSockets();
  const agent = await agent2(browser, sockets);
  const visitor = await visitorPage(browser);
  const { name } = await acceptedConversation(visitor, agent);
  await openInWorkbench(agent, name);

  await sockets.silence();
  const texts = ["断线时第一句", "断线时第二句", "断线时第三句"];
  for (const text of texts) {
    await visitor.getByPlaceholder("请输入您的问题").fill(text);
    await visitor.getByRole("button", { name: "发送" }).click();
    await expect(visitor.getByText(text)).toBeVisible();
  }
  await sockets.restore();

  const log = agent.getByRole("log", { name: "消息记录" });
  for (const text of texts) await expect(log.getByText(text)).toHaveCount(1);
  // Live again: the next message arrives over the socket, still once.
  await visitor.getByPlaceholder("请输入您的问题").fill("重连之后");
  await visitor.getByRole("button", { name: "发送" }).click();
  await expect(log.getByText("重连之后")).toHaveCount(1);
  for (const text of texts) await expect(log.getByText(text)).toHaveCount(1);
});

test("the chat page shows every answer sent while its socket was cut, once", async ({
  browser,
}) => {
  const agent = await agent2(browser);
  const visitor = await visitorPage(browser);
  const sockets = new CuttableSockets();
  await sockets.attach(visitor, /\/api\/ws\/chat\//);
  const { sessionId } = await acceptedConversation(visitor, agent);
  const token = await tokenOf(agent);
  // The joined line and the pill above the messages: replayed frames must not add another.
  const joined = visitor.getByText(/已接入人工客服「.+」/);
  const joinedBefore = await joined.count();

  await sockets.silence();
  const texts = ["客服回复一", "客服回复二", "客服回复三"];
  for (const [i, text] of texts.entries()) {
    const sent = await agent.request.post("/api/agent/message", {
      headers: { Authorization: "Bearer " + token },
      data: {
        session_id: sessionId,
        content: text,
        media_type: "",
        client_msg_id: "resync-" + sessionId + "-" + i,
      },
    });
    expect(sent.ok()).toBe(true);
  }
  await expect(visitor.getByText(texts[0])).toHaveCount(0);
  await sockets.restore();

  for (const text of texts) await expect(visitor.getByText(text)).toHaveCount(1);
  await expect(joined).toHaveCount(joinedBefore);
});

test("a visitor message cut off before its answer is retried and stored once", async ({
  browser,
}) => {
  const agent = await agent2(browser);
  const visitor = await visitorPage(browser);
  // The first message frame reaches the service, then the socket is cut before the
  // service's echo comes back: the page cannot know it arrived.
  let cutNext = false;
  await visitor.routeWebSocket(/\/api\/ws\/chat\//, (ws) => {
    const server = ws.connectToServer();
    server.onMessage((message) => ws.send(message));
    ws.onMessage((message) => {
      server.send(message);
      if (cutNext && String(message).includes('"type":"message"')) {
        cutNext = false;
        void ws.close({ code: 4000, reason: "cut by test" });
      }
    });
  });
  const { sessionId } = await acceptedConversation(visitor, agent);

  cutNext = true;
  const text = "请帮我查一下物流";
  await visitor.getByPlaceholder("请输入您的问题").fill(text);
  await visitor.getByRole("button", { name: "发送" }).click();
  await expect(visitor.getByText("发送中…")).toBeVisible();
  // Reconnected, sent again under the same id, and the echo clears the mark.
  await expect(visitor.getByText("发送中…")).toHaveCount(0, { timeout: 15000 });
  await expect(visitor.getByText(text)).toHaveCount(1);

  const history = await agent.request.get(
    "/api/agent/sessions/" + sessionId + "/history",
    { headers: { Authorization: "Bearer " + (await tokenOf(agent)) } },
  );
  const messages = ((await history.json()) as { messages: { content: string }[] })
    .messages;
  expect(messages.filter((m) => m.content === text)).toHaveLength(1);
});
