import AxeBuilder from "@axe-core/playwright";
import { expect, test } from "@playwright/test";
import type { Page } from "@playwright/test";
import { DEMO_CHAT_PATH, visitorPage } from "./conversationFlow";
import { callApi, signInConsole, tokenOf } from "./support/console";

// The settings page steers the chat page of the demo company. Other specs expect its seeded
// welcome text and no extra sensitive words, so everything changed here is put back.

type Pair = { key: string; value: string };

async function savedPairs(page: Page): Promise<Pair[]> {
  const record = (await callApi(
    page.request,
    await tokenOf(page),
    "GET",
    "/admin/settings",
  )) as Record<string, unknown>;
  const keys = [
    "welcome_zh",
    "welcome_en",
    "quick_questions_zh",
    "quick_questions_en",
    "fallback_zh",
    "fallback_en",
    "ai_enabled",
    "widget_width",
    "widget_height",
    "widget_primary_color",
    "widget_title_zh",
    "widget_title_en",
    "widget_subtitle_zh",
    "widget_subtitle_en",
    "widget_bubble_text_zh",
    "widget_bubble_text_en",
    "widget_quick_limit",
    "widget_quick_label_zh",
    "widget_quick_label_en",
  ];
  return keys.map((key) => ({ key, value: String(record[key]) }));
}

test("a saved welcome text greets the next visitor on the chat page", async ({
  page,
  browser,
}) => {
  await signInConsole(page, "admin", "admin123");
  const original = await savedPairs(page);
  try {
    await page.goto("/admin/settings");
    await expect(page.getByRole("heading", { name: "AI 设置" })).toBeVisible();
    const welcome = page.getByPlaceholder("客户打开对话时显示");
    await expect(welcome).not.toHaveValue("");
    await welcome.fill("端到端测试的欢迎语：今天由小砚为您服务");

    // The English card edits the English texts; the window card keeps its own language.
    await page
      .getByRole("group", { name: "AI 设置语言" })
      .getByRole("button", { name: "English" })
      .click();
    await expect(
      page.getByRole("heading", { name: "AI Settings" }),
    ).toBeVisible();
    await expect(
      page.getByRole("heading", { name: "客服窗口设置" }),
    ).toBeVisible();
    await expect(
      page.getByPlaceholder("Shown when a customer opens the chat"),
    ).not.toHaveValue("端到端测试的欢迎语：今天由小砚为您服务");

    const accessibility = await new AxeBuilder({ page })
      .include("main")
      .analyze();
    expect(
      accessibility.violations.filter(
        (v) => v.impact === "serious" || v.impact === "critical",
      ),
    ).toEqual([]);

    // A width the service refuses names the pair and saves nothing.
    await page.getByLabel("窗口宽度（px，300-520）").fill("600");
    await page.getByRole("button", { name: "保存全部" }).click();
    await expect(page.getByRole("alert")).toContainText("widget_width");
    await page.getByLabel("窗口宽度（px，300-520）").fill("400");

    page.once("dialog", (d) => {
      expect(d.message()).toBe("已保存");
      void d.accept();
    });
    await page.getByRole("button", { name: "保存全部" }).click();
    await expect(page.getByRole("alert")).toHaveCount(0);

    const visitor = await visitorPage(browser);
    await visitor.goto(DEMO_CHAT_PATH);
    await expect(
      visitor.getByText("端到端测试的欢迎语：今天由小砚为您服务"),
    ).toBeVisible();
    await visitor.context().close();
  } finally {
    await callApi(
      page.request,
      await tokenOf(page),
      "PUT",
      "/admin/settings",
      original,
    );
  }
});

test("a blocked word keeps a visitor message from being sent", async ({
  page,
  browser,
}) => {
  await signInConsole(page, "admin", "admin123");
  await page.goto("/admin/settings");
  const word = "端测禁词" + Date.now().toString(36);
  await expect(page.getByRole("button", { name: "添加" })).toBeDisabled();
  await page.getByPlaceholder("新增敏感词").fill("   ");
  await expect(page.getByRole("button", { name: "添加" })).toBeDisabled();
  await page.getByPlaceholder("新增敏感词").fill(word);
  await page.getByRole("button", { name: "添加" }).click();
  const row = page.getByRole("row").filter({ hasText: word });
  await expect(row.getByText("拦截")).toBeVisible();
  await expect(page.getByPlaceholder("新增敏感词")).toHaveValue("");

  try {
    const visitor = await visitorPage(browser);
    await visitor.goto(DEMO_CHAT_PATH);
    await visitor.getByPlaceholder("请输入您的问题").fill(`请问${word}怎么买`);
    await visitor.getByRole("button", { name: "发送" }).click();
    await expect(
      visitor.getByText("消息包含敏感内容，未能发送，请修改后重试"),
    ).toBeVisible();
    await visitor.context().close();
  } finally {
    await row.getByRole("button", { name: "删除敏感词 " + word }).click();
    await expect(page.getByRole("row").filter({ hasText: word })).toHaveCount(
      0,
    );
  }
});
