import { expect, test } from "@playwright/test";
import { signInConsole } from "./support/console";

// The bots page along its main path: create a bot with channels and keywords, see it listed,
// switch it off, find it by search, delete it.

test("an administrator creates, switches off, finds and deletes a bot", async ({
  page,
}) => {
  const name = "售后测试机器人" + Date.now().toString().slice(-5);
  await signInConsole(page, "admin", "admin123");
  await page.goto("/admin/bots");
  await expect(
    page.getByRole("heading", { level: 1, name: "机器人路由" }),
  ).toBeVisible();
  await expect(
    page.getByText("渠道内关键词命中 > 默认机器人 > 全局对话管线"),
  ).toBeVisible();

  await page.getByRole("button", { name: "新建机器人" }).click();
  const dialog = page.getByRole("dialog", { name: "新建机器人" });
  const save = dialog.getByRole("button", { name: "保存" });
  await dialog.getByPlaceholder("如：售后小王、售前咨询").fill("   ");
  await expect(save).toBeDisabled();
  await dialog.getByPlaceholder("如：售后小王、售前咨询").fill(name);
  await dialog.getByRole("button", { name: /Web/ }).click();
  await dialog.getByRole("button", { name: /企业微信/ }).click();
  await expect(
    dialog.getByText("未配置关键词时，该机器人仅作为默认机器人兜底"),
  ).toBeVisible();
  await dialog
    .getByRole("textbox", { name: /触发关键词/ })
    .fill("  退货测试 \n\n投诉测试");
  await expect(dialog.locator(".keyword-preview .chip")).toHaveText([
    "退货测试",
    "投诉测试",
  ]);
  await save.click();
  await expect(dialog).toBeHidden();

  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row).toContainText("Web");
  await expect(row).toContainText("企业微信");
  await expect(row).toContainText("退货测试");
  await expect(row).toContainText("0 条");
  await expect(row.getByText("启用", { exact: true })).toBeVisible();

  await row.getByRole("button", { name: "停用" }).click();
  await expect(row.getByText("停用", { exact: true }).first()).toBeVisible();
  await expect(row.getByRole("button", { name: "启用" })).toBeVisible();

  await page
    .getByRole("searchbox", { name: "搜索机器人名称 / 简介" })
    .fill("不存在的机器人名字");
  await expect(
    page.getByText("未找到匹配机器人，换个关键词试试"),
  ).toBeVisible();
  await page.getByRole("button", { name: "清除筛选 ×" }).click();

  await page.getByRole("button", { name: /路由规则说明/ }).click();
  await expect(
    page.getByText(
      "同一渠道建议只设置一个默认机器人（后设置的会覆盖先设置的）",
      { exact: false },
    ),
  ).toBeVisible();

  page.once("dialog", (confirm) => {
    expect(confirm.message()).toBe(
      `确认删除机器人「${name}」？其专属知识会回到全局知识库。`,
    );
    void confirm.accept();
  });
  await row.getByRole("button", { name: "删除" }).click();
  await expect(page.getByRole("row").filter({ hasText: name })).toHaveCount(0);
});
