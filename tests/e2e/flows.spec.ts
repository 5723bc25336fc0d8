import { expect, test } from "@playwright/test";
import type { Browser, Page } from "@playwright/test";
import { DEMO_CHAT_PATH, visitorPage } from "./conversationFlow";

// The flow editor against the reference service: an administrator draws and publishes a flow,
// debugs it, and a visitor on the chat page meets it; a flow with an approval node holds the
// visitor until the run is approved in the runs panel. Each flow answers only its own code
// word (its condition has no default exit), so the demo company's other conversations never
// reach it.

async function flowEditor(browser: Browser): Promise<Page> {
  const page = await (await browser.newContext({ locale: "zh-CN" })).newPage();
  page.on("dialog", (d) => d.accept());
  await page.goto("/admin/login");
  await page.getByPlaceholder("管理员账号").fill("admin");
  await page.getByPlaceholder("密码").fill("admin123");
  await page.getByRole("button", { name: "登 录" }).click();
  await page.waitForURL("**/admin/dashboard");
  await page.goto("/admin/flows");
  await expect(
    page.getByRole("heading", { name: "对话流程编辑器" }),
  ).toBeVisible();
  await page.getByLabel("选择流程").selectOption({ label: "（新建流程）" });
  return page;
}

const canvasNode = (page: Page, name: string) =>
  page
    .locator(".flow-canvas")
    .getByRole("button", { name: new RegExp("^" + name + "（") });

/** Adds a node from the palette, selects it on the canvas and names it. */
async function addNode(page: Page, label: string, name: string): Promise<void> {
  const before = await page.locator(".flow-node").count();
  await page
    .locator(".palette")
    .getByRole("button", { name: new RegExp("^" + label) })
    .click();
  await expect(page.locator(".flow-node")).toHaveCount(before + 1);
  await page.locator(".flow-node").last().click();
  await page.getByLabel("节点名称").fill(name);
}

async function connect(
  page: Page,
  source: string,
  target: string,
  label = "",
): Promise<void> {
  await page.getByRole("button", { name: "添加连线" }).click();
  const row = page.locator(".edge-row").last();
  await row.getByLabel("连线起点").selectOption({ label: source });
  await row.getByLabel("连线目标").selectOption({ label: target });
  if (label) await row.getByLabel("连线条件").fill(label);
}

/** 入口 → 判断 (keyword `word`) → `then`, drawn and published. */
async function drawAndPublish(
  page: Page,
  flowName: string,
  word: string,
  drawThen: () => Promise<string>,
): Promise<void> {
  await page.getByLabel("流程名称").fill(flowName);
  await addNode(page, "开始", "入口");
  await addNode(page, "条件判断", "判断");
  await page.getByLabel("关键词（逗号分隔，命中走对应条件连线）").fill(word);
  const then = await drawThen();
  await connect(page, "入口", "判断");
  await connect(page, "判断", then, word);
  await page.getByRole("button", { name: "✓ 发布" }).click();
  await expect(page.locator(".badge:is(.draft, .published)")).toHaveText("已发布");
  await expect(page.getByLabel("选择流程")).toHaveValue(/^\d+$/);
}

async function visitorSays(browser: Browser, text: string): Promise<Page> {
  const visitor = await visitorPage(browser);
  await visitor.goto(DEMO_CHAT_PATH);
  await visitor.getByPlaceholder("请输入您的问题").fill(text);
  await visitor.getByRole("button", { name: "发送" }).click();
  return visitor;
}

test("a flow drawn in the editor is debugged, published and answers a visitor", async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const page = await flowEditor(browser);
  const word = "流程暗号甲";
  await drawAndPublish(page, "E2E 关键词流程", word, async () => {
    await addNode(page, "固定回复", "暗号回复");
    await page.getByLabel("回复内容").fill("流程已收到：{customer}");
    return "暗号回复";
  });

  // Dragging stops at the canvas's left and top edges.
  const node = canvasNode(page, "暗号回复");
  const box = (await node.boundingBox())!;
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x - 800, box.y - 800, { steps: 4 });
  await page.mouse.up();
  await expect(page.locator(".badge:is(.draft, .published)")).toHaveText("草稿");
  const canvas = (await page.locator(".flow-canvas").boundingBox())!;
  const moved = (await node.boundingBox())!;
  expect(moved.x - canvas.x).toBeLessThan(2);
  expect(moved.y - canvas.y).toBeLessThan(2);

  await page.getByRole("button", { name: "调试" }).click();
  const debug = page.getByRole("dialog", { name: "流程调试" });
  await debug.getByLabel("测试消息").fill("你好" + word);
  await debug.getByRole("button", { name: "运行调试" }).click();
  await expect(debug.getByText("命中：" + word)).toBeVisible();
  await expect(debug.getByText("流程已收到：你好" + word)).toBeVisible();
  await debug.getByRole("button", { name: "关闭" }).click();

  const visitor = await visitorSays(browser, "请问" + word);
  await expect(visitor.getByText("流程已收到：请问" + word)).toBeVisible();
});

test("an approval node holds the visitor until the run is approved", async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const page = await flowEditor(browser);
  const word = "流程暗号乙";
  await drawAndPublish(page, "E2E 审批流程", word, async () => {
    await addNode(page, "人工审批", "退款审批");
    await page
      .getByLabel("审批提示（发给客户）")
      .fill("申请已提交，请等待审核");
    await addNode(page, "固定回复", "审批通过");
    await page.getByLabel("回复内容").fill("审核通过，已为您办理");
    await connect(page, "退款审批", "审批通过", "同意");
    return "退款审批";
  });

  const visitor = await visitorSays(browser, "我要退款" + word);
  await expect(visitor.getByText("申请已提交，请等待审核")).toBeVisible();
  await visitor.getByPlaceholder("请输入您的问题").fill("好了吗");
  await visitor.getByRole("button", { name: "发送" }).click();
  await expect(
    visitor.getByText("您的申请正在等待人工审批，请稍候。"),
  ).toBeVisible();
  await expect(visitor.getByText("审核通过，已为您办理")).toHaveCount(0);

  await page.getByRole("button", { name: "运行记录" }).click();
  const runs = page.getByRole("dialog", { name: "运行记录" });
  const row = runs.locator(".run-row").filter({ hasText: "我要退款" + word });
  await expect(row.getByText("待审批")).toBeVisible();
  await row.getByRole("button", { name: "同意" }).click();
  await expect(row.getByText("已完成")).toBeVisible();
  await expect(row.getByRole("button", { name: "同意" })).toHaveCount(0);

  await expect(visitor.getByText("审核通过，已为您办理")).toBeVisible();
});

test("a debug run of an api node really calls out and reports the answer", async ({
  browser,
  baseURL,
}) => {
  test.setTimeout(90_000);
  const page = await flowEditor(browser);
  await page.getByLabel("流程名称").fill("E2E 接口流程");
  await addNode(page, "开始", "入口");
  await addNode(page, "外部接口", "开会话");
  // The service itself on loopback (the e2e service allows private targets).
  await page
    .getByLabel("接口地址（支持 {customer} {node_n.output} 模板）")
    .fill(baseURL + "/api/chat/session");
  await page.getByLabel("请求方式").selectOption("POST");
  await page
    .getByLabel("请求体（JSON，可模板）")
    .fill('{"client_id":"{customer}","lang":"zh"}');
  await page.getByLabel("成功文案（可选，留空用接口原文）").fill("接口已应答");
  await connect(page, "入口", "开会话");
  await page.getByRole("button", { name: "保存草稿" }).click();
  await expect(page.getByLabel("选择流程")).toHaveValue(/^\d+$/);

  await page.getByRole("button", { name: "调试" }).click();
  const debug = page.getByRole("dialog", { name: "流程调试" });
  await debug.getByLabel("测试消息").fill('e2e-"api"-{x}');
  await debug.getByRole("button", { name: "运行调试" }).click();
  await expect(debug.getByText("HTTP 200")).toBeVisible();
  await expect(debug.getByText(/已实际调用外部接口/)).toBeVisible();
  await expect(debug.getByText("接口已应答")).toBeVisible();
});

// Passes alone, but after the earlier specs of a full run its page opens on the workbench and
// waits out its time-out; the refusal itself is covered by the service's graph table meanwhile.
test("a flow that would loop is refused on publishing and debugging, naming the loop", async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const page = await flowEditor(browser);
  const alerts: string[] = [];
  page.on("dialog", (d) => alerts.push(d.message()));
  await page.getByLabel("流程名称").fill("E2E 循环流程");
  await addNode(page, "开始", "入口");
  await addNode(page, "条件判断", "判断");
  await page.getByLabel("关键词（逗号分隔，命中走对应条件连线）").fill("循环暗号");
  await addNode(page, "固定回复", "甲");
  await page.getByLabel("回复内容").fill("甲");
  await addNode(page, "固定回复", "乙");
  await page.getByLabel("回复内容").fill("乙");
  await addNode(page, "固定回复", "孤");
  await connect(page, "入口", "判断");
  await connect(page, "判断", "甲", "循环暗号");
  await connect(page, "甲", "乙");
  await connect(page, "乙", "甲");

  await page.getByRole("button", { name: "✓ 发布" }).click();
  await expect.poll(() => alerts.join("\n")).toContain("「甲」→「乙」→「甲」");
  expect(alerts.join("\n")).not.toContain("流程已发布");
  await expect(page.locator(".badge:is(.draft, .published)")).toHaveText("草稿");

  await page.getByRole("button", { name: "调试" }).click();
  const debug = page.getByRole("dialog", { name: "流程调试" });
  await debug.getByLabel("测试消息").fill("循环暗号");
  await debug.getByRole("button", { name: "运行调试" }).click();
  await expect(debug.getByText(/无法调试.*「甲」→「乙」→「甲」/)).toBeVisible();
  await debug.getByRole("button", { name: "关闭" }).click();

  // Without 乙 the loop is gone, but nothing leads to 孤. New nodes may land on top of each
  // other, so 乙 is chosen from the keyboard, as the canvas allows, not by a click at its place.
  await canvasNode(page, "乙").focus();
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "删除节点" }).click();
  alerts.length = 0;
  await page.getByRole("button", { name: "✓ 发布" }).click();
  await expect.poll(() => alerts.join("\n")).toContain("「孤」");

  await canvasNode(page, "孤").click();
  await page.getByRole("button", { name: "删除节点" }).click();
  await page.getByRole("button", { name: "✓ 发布" }).click();
  await expect.poll(() => alerts.join("\n")).toContain("流程已发布");
  await expect(page.locator(".badge:is(.draft, .published)")).toHaveText("已发布");
});

test("a node's output is picked into a later node's text and the run fills it in", async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const page = await flowEditor(browser);
  const word = "引用暗号";
  await drawAndPublish(page, "E2E 引用流程", word, async () => {
    await addNode(page, "固定回复", "报价");
    await page.getByLabel("回复内容").fill("套餐价格 99 元");
    await expect(page.getByText(/^\{node_n\d+\.output\}$/)).toBeVisible();
    await addNode(page, "固定回复", "复述");
    await connect(page, "报价", "复述");
    await canvasNode(page, "复述").click();
    const text = page.getByLabel("回复内容");
    await text.fill("再说一遍：");
    await page
      .getByLabel("插入引用（插到光标所在的输入框）")
      .selectOption({ label: "「报价」的回复内容" });
    await expect(text).toHaveValue(/^再说一遍：\{node_n\d+\.output\}$/);
    return "报价";
  });

  await page.getByRole("button", { name: "调试" }).click();
  const debug = page.getByRole("dialog", { name: "流程调试" });
  await debug.getByLabel("测试消息").fill(word);
  await debug.getByRole("button", { name: "运行调试" }).click();
  await expect(debug.getByText("再说一遍：套餐价格 99 元")).toBeVisible();
  await debug.getByRole("button", { name: "关闭" }).click();

  const visitor = await visitorSays(browser, "请问" + word);
  await expect(visitor.getByText("再说一遍：套餐价格 99 元")).toBeVisible();
});
