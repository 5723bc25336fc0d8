import AxeBuilder from "@axe-core/playwright";
import { expect, test } from "@playwright/test";
import { createServer } from "node:http";
import type { IncomingHttpHeaders, Server } from "node:http";
import { signInConsole } from "./support/console";

// A webhook of 云帆电商 pointing at a receiver on loopback (the service runs with loopback
// targets allowed): the test push arrives signed and shows in the delivery log.

let receiver: Server;
let port = 0;
const received: { headers: IncomingHttpHeaders; body: string }[] = [];

test.beforeAll(async () => {
  receiver = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      received.push({ headers: req.headers, body });
      res.writeHead(200, { "Content-Type": "text/plain" });
      res.end("ok");
    });
  });
  await new Promise<void>((resolve) =>
    receiver.listen(0, "127.0.0.1", resolve),
  );
  port = (receiver.address() as { port: number }).port;
});

test.afterAll(async () => {
  await new Promise<void>((resolve) => receiver.close(() => resolve()));
});

test("a registered webhook receives the test push and the log shows it", async ({
  page,
}) => {
  await signInConsole(page, "admin2", "admin123");
  await page.goto("/admin/webhooks");
  await expect(
    page.getByRole("heading", { name: "Webhook 事件通知" }),
  ).toBeVisible();

  const name = "端测回调 " + Date.now().toString(36);
  await page.getByRole("button", { name: "新增回调" }).click();
  const dialog = page.getByRole("dialog", { name: "新增回调" });
  await dialog.getByPlaceholder("名称（如：企业钉钉机器人）").fill(name);
  await expect(dialog.getByRole("button", { name: "保存" })).toBeDisabled();
  await dialog.getByLabel("回调地址").fill(`http://127.0.0.1:${port}/hook`);
  await dialog.getByPlaceholder("签名密钥（留空不签名）").fill("e2e-secret");
  await dialog.getByLabel("会话开始").check();
  await dialog.getByRole("button", { name: "保存" }).click();
  await expect(dialog).toBeHidden();

  const hooks = page.getByRole("region", { name: "回调列表" });
  const row = hooks.getByRole("row").filter({ hasText: name });
  await expect(row.getByText("会话开始")).toBeVisible();
  await expect(row.getByText("启用")).toBeVisible();

  page.once("dialog", (d) => {
    expect(d.message()).toBe("测试推送成功（HTTP 200）");
    void d.accept();
  });
  await row.getByRole("button", { name: "测试" }).click();
  const log = page.getByRole("region", { name: "推送日志（最近 100 条）" });
  await expect(
    log.getByRole("row").filter({ hasText: name }).first(),
  ).toContainText("200");

  const push = received.at(-1)!;
  expect(JSON.parse(push.body).event).toBe("test");
  expect(push.headers["x-yanchu-signature"]).toMatch(/^sha256=[0-9a-f]{64}$/);

  const accessibility = await new AxeBuilder({ page })
    .include("main")
    .analyze();
  expect(
    accessibility.violations.filter(
      (v) => v.impact === "serious" || v.impact === "critical",
    ),
  ).toEqual([]);

  page.once("dialog", (d) => {
    expect(d.message()).toBe(`删除回调「${name}」？`);
    void d.accept();
  });
  await row.getByRole("button", { name: "删除" }).click();
  await expect(hooks.getByRole("row").filter({ hasText: name })).toHaveCount(0);
});

test("Enter in a field of the dialog saves it", async ({ page }) => {
  await signInConsole(page, "admin2", "admin123");
  await page.goto("/admin/webhooks");
  const name = "回车保存 " + Date.now().toString(36);
  await page.getByRole("button", { name: "新增回调" }).click();
  const dialog = page.getByRole("dialog", { name: "新增回调" });
  await dialog.getByPlaceholder("名称（如：企业钉钉机器人）").fill(name);
  await dialog.getByLabel("回调地址").fill(`http://127.0.0.1:${port}/enter`);
  await dialog.getByLabel("回调地址").press("Enter");
  await expect(dialog).toBeHidden();
  const hooks = page.getByRole("region", { name: "回调列表" });
  await expect(hooks.getByRole("row").filter({ hasText: name })).toHaveCount(1);
});
