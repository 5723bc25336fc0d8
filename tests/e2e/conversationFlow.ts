import { expect } from "@playwright/test";
import type {
  APIRequestContext,
  Browser,
  FrameLocator,
  Page,
} from "@playwright/test";

// One conversation from both sides: what the chat page (opened directly or inside the
// widget's frame) and the agent workbench must show at each step.

/** The chat page's own tenant key (seeded by --demo), carried in its address. */
export const DEMO_CHAT_PATH = "/chat?channel=demo-web";

export type ChatView = Page | FrameLocator;

/** A visitor context that starts in Chinese whatever the browser's language. */
export async function visitorPage(browser: Browser): Promise<Page> {
  const context = await browser.newContext({ locale: "zh-CN" });
  await context.addInitScript(() => {
    if (!localStorage.getItem("ycy_lang"))
      localStorage.setItem("ycy_lang", "zh");
  });
  return context.newPage();
}

export async function agentPage(browser: Browser): Promise<Page> {
  const context = await browser.newContext({ locale: "zh-CN" });
  const page = await context.newPage();
  await page.goto("/agent/login");
  await page.getByPlaceholder("账号").fill("agent1");
  await page.getByPlaceholder("密码").fill("agent123");
  await page.getByRole("button", { name: "登 录" }).click();
  await page.waitForURL(/\/agent$/);
  return page;
}

/** One conversation as the signed-in agent's queue lists it. */
export type AgentSession = {
  customer_name: string;
  source: string;
  status: string;
  last_message: string;
};

/** The conversations the agent signed in on `agent` sees, as the service lists them. */
export async function agentSessions(agent: Page): Promise<AgentSession[]> {
  const token = await agent.evaluate(
    () => localStorage.getItem("ycy_token") ?? "",
  );
  const answer = await agent.request.get("/api/agent/sessions", {
    headers: { Authorization: "Bearer " + token },
  });
  return (await answer.json()) as AgentSession[];
}

/** Welcome line, quick questions, a knowledge answer, then the request for a human. */
export async function visitorAsksForHuman(chat: ChatView): Promise<void> {
  await expect(chat.getByText("欢迎咨询砚川演示公司")).toBeVisible();
  await expect(
    chat.getByRole("button", { name: "营业时间是什么时候？" }),
  ).toBeVisible();
  await chat.getByRole("button", { name: "如何申请退款？" }).click();
  await expect(chat.getByText("款项在 1-3 个工作日内原路退回")).toBeVisible();

  const hostile =
    "<img src=x onerror=window.__pwned=1> 订单 https://shop.example.com/o/1";
  await chat.getByPlaceholder("请输入您的问题").fill(hostile);
  await chat.getByRole("button", { name: "发送" }).click();
  await expect(chat.getByText(hostile.slice(0, 30))).toBeVisible();

  await chat.getByRole("button", { name: "转人工" }).click();
  await expect(chat.getByText("已为您转接人工客服，请稍候...")).toBeVisible();
  await expect(chat.getByRole("button", { name: "排队中..." })).toBeDisabled();
}

/** The customer name the service gave the visitor's conversation. */
async function customerNameOf(
  request: APIRequestContext,
  token: string,
  sessionId: string,
): Promise<string> {
  const answer = await request.get("/api/agent/sessions", {
    headers: { Authorization: "Bearer " + token },
  });
  expect(answer.ok()).toBe(true);
  const list = (await answer.json()) as {
    session_id: string;
    customer_name: string;
  }[];
  const record = list.find((item) => item.session_id === sessionId);
  expect(record, "the queued conversation is in the agent's list").toBeTruthy();
  return record!.customer_name;
}

/**
 * The agent sees the queue count, accepts the visitor's conversation, answers with text
 * and a file, and the visitor sees both; then the agent closes it with a summary and the
 * visitor rates the service.
 */
export async function agentServesVisitor(
  agent: Page,
  chat: ChatView,
  sessionId: string,
): Promise<void> {
  const queueTab = agent.getByRole("tab", { name: /^排队中 \(\d+\)$/ });
  await expect(queueTab).toBeVisible();
  await expect(queueTab).not.toHaveText("排队中 (0)", { timeout: 10000 });

  const token = await agent.evaluate(
    () => localStorage.getItem("ycy_token") ?? "",
  );
  const name = await customerNameOf(agent.request, token, sessionId);
  await agent.locator(".conversation", { hasText: name }).first().click();
  await expect(
    agent.getByText("<img src=x onerror=window.__pwned=1>", { exact: false }),
  ).toBeVisible();
  await agent.getByRole("button", { name: "接入会话" }).click();
  await expect(agent.getByRole("button", { name: "结束会话" })).toBeVisible();
  await expect(chat.getByText(/已接入人工客服「.+」/).first()).toBeVisible();
  await expect(chat.getByText("人工客服在线")).toBeVisible();

  await agent
    .getByPlaceholder("回复客户（Enter 发送）")
    .fill("您好，我来帮您处理退款");
  await agent.getByPlaceholder("回复客户（Enter 发送）").press("Enter");
  await expect(chat.getByText("您好，我来帮您处理退款")).toBeVisible();

  const chooser = agent.waitForEvent("filechooser");
  await agent.getByRole("button", { name: "文件/文档" }).click();
  await (
    await chooser
  ).setFiles({
    name: "退款说明.txt",
    mimeType: "text/plain",
    buffer: Buffer.from("退款 1-3 个工作日到账\n"),
  });
  await expect(
    agent.getByRole("link", { name: /退款说明\.txt/ }),
  ).toBeVisible();
  const fileLink = chat.getByRole("link", { name: /退款说明\.txt/ });
  await expect(fileLink).toBeVisible();
  expect(await fileLink.getAttribute("href")).toMatch(/^(https?:\/\/|\/)/);

  await agent.getByRole("button", { name: "结束会话" }).click();
  await agent.getByRole("radio", { name: "售后问题" }).click();
  await agent.getByPlaceholder("一句话总结本次会话").fill("已说明退款流程");
  await agent.getByRole("button", { name: "提交并结束" }).click();
  await expect(agent.getByText("选择左侧会话开始接待")).toBeVisible();
  await agent.getByRole("tab", { name: "已结束" }).click();
  await expect(
    agent.locator(".conversation", { hasText: name }).first(),
  ).toBeVisible();

  await expect(
    chat.getByText("人工客服已结束本次会话，感谢您的咨询。"),
  ).toBeVisible();
  const dialog = chat.getByRole("dialog", { name: "本次服务体验如何？" });
  await expect(dialog).toBeVisible();
  await dialog.getByRole("radio").nth(4).click();
  await dialog.getByPlaceholder("说说您的建议（选填）").fill("很及时");
  await dialog.getByRole("button", { name: "提交评价" }).click();
  // The service answers rate_ok only after storing the rating; that answer closes the dialog.
  await expect(dialog).toBeHidden();

  expect(
    await agent.evaluate(() => (window as { __pwned?: number }).__pwned),
  ).toBeUndefined();
}

/**
 * One conversation on the chat page opened directly, from the visitor's first question to the
 * rating (visitorAsksForHuman, then agentServesVisitor); answers the visitor's page.
 */
export async function servedConversation(browser: Browser): Promise<Page> {
  const visitor = await visitorPage(browser);
  await visitor.goto(DEMO_CHAT_PATH);
  await visitorAsksForHuman(visitor);
  const sessionId = await visitor.evaluate(
    () => localStorage.getItem("ycy_session_id") ?? "",
  );
  expect(sessionId).not.toBe("");

  const agent = await agentPage(browser);
  await agentServesVisitor(agent, visitor, sessionId);
  return visitor;
}
