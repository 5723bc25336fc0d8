import { expect, test } from "@playwright/test";
import type { Page } from "@playwright/test";
import { DEMO_CHAT_PATH, visitorPage } from "./conversationFlow";

// The workbench as the desktop shell runs it: a stub shell bridge records the native
// commands, so the notifications and the tray count can be read back.

type Invocation = [command: string, args: Record<string, unknown>];

async function invocations(page: Page): Promise<Invocation[]> {
  return page.evaluate(
    () => (window as unknown as { __invoked: Invocation[] }).__invoked,
  );
}

test("inside the desktop shell a queued conversation and a new message raise notifications and the tray count", async ({
  browser,
  baseURL,
}) => {
  test.setTimeout(90_000);
  const service = new URL(baseURL!).origin;
  const context = await browser.newContext({ locale: "zh-CN" });
  await context.addInitScript((api) => {
    const invoked: unknown[] = [];
    Object.assign(window, {
      __invoked: invoked,
      __SHELL_INTERNALS__: {
        invoke: (command: string, args: unknown) => {
          invoked.push([command, args]);
          return Promise.resolve(null);
        },
      },
    });
    localStorage.setItem("ycy_desktop_api", api);
  }, service);
  const agent = await context.newPage();
  await agent.goto("/agent/login");
  await agent.getByPlaceholder("账号").fill("agent1");
  await agent.getByPlaceholder("密码").fill("agent123");
  await agent.getByRole("button", { name: "登 录" }).click();
  await agent.waitForURL(/\/agent$/);
  await expect
    .poll(async () =>
      (await invocations(agent)).some(([c]) => c === "set_tray_badge"),
    )
    .toBe(true);

  const visitor = await visitorPage(browser);
  await visitor.goto(DEMO_CHAT_PATH);
  await visitor.getByRole("button", { name: "转人工" }).click();
  await expect(
    visitor.getByText("已为您转接人工客服，请稍候..."),
  ).toBeVisible();

  await expect
    .poll(async () =>
      (await invocations(agent)).some(
        ([c, a]) =>
          c === "notify" &&
          a.title === "新会话排队" &&
          a.body === "客户进入排队，请及时接入",
      ),
    )
    .toBe(true);

  // The badge follows the queue over the whole list: the last count equals the queued tab.
  await expect(
    agent.getByRole("tab", { name: /^排队中 \(\d+\)$/ }),
  ).toBeVisible();
  await expect
    .poll(async () => {
      const badges = (await invocations(agent)).filter(
        ([c]) => c === "set_tray_badge",
      );
      const tab = await agent
        .getByRole("tab", { name: /^排队中/ })
        .textContent();
      return `排队中 (${badges[badges.length - 1][1].count})` === tab?.trim();
    })
    .toBe(true);

  // A queued visitor's field is disabled, so the next message goes straight over the
  // visitor socket, as a second tab of the same conversation would send it.
  const text =
    "请问发票什么时候能开出来，我这边财务急着要，麻烦尽快处理一下，谢谢你们的帮助与支持";
  expect(text.length).toBeGreaterThan(40);
  const sessionId = await visitor.evaluate(
    () => localStorage.getItem("ycy_session_id") ?? "",
  );
  await visitor.evaluate(
    ([id, content]) =>
      new Promise<void>((resolve) => {
        const socket = new WebSocket(`ws://${location.host}/api/ws/chat/${id}`);
        socket.onopen = () => {
          socket.send(JSON.stringify({ type: "message", content }));
          setTimeout(() => resolve(), 200);
        };
      }),
    [sessionId, text],
  );

  const token = await agent.evaluate(
    () => localStorage.getItem("ycy_token") ?? "",
  );
  const list = (await (
    await agent.request.get("/api/agent/sessions", {
      headers: { Authorization: "Bearer " + token },
    })
  ).json()) as { session_id: string; customer_name: string }[];
  const name = list.find(
    (item) => item.session_id === sessionId,
  )?.customer_name;
  expect(name).toBeTruthy();
  await expect
    .poll(async () =>
      (await invocations(agent)).some(
        ([c, a]) =>
          c === "notify" &&
          a.title === "新消息" &&
          a.body === `${name}：${text.slice(0, 40)}`,
      ),
    )
    .toBe(true);
});
