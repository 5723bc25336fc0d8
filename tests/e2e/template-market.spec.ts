import { expect, test } from "@playwright/test";
import { signInConsole } from "./support/console";

// The template market along its main path, as the second company's administrator so the demo
// company's knowledge stays as other specs expect it.

test("an administrator imports a built-in template, saves, publishes and deletes its own", async ({
  page,
}) => {
  const name = "市场测试模板" + Date.now().toString().slice(-5);
  await signInConsole(page, "admin2", "admin123");
  await page.goto("/admin/template-market");
  await expect(
    page.getByRole("heading", { level: 1, name: "模板市场" }),
  ).toBeVisible();
  await expect(
    page.getByRole("tab", { name: /行业模板（\d+）/ }),
  ).toBeVisible();

  const card = page.locator(".template-card").filter({ hasText: "酒店旅游" });
  await expect(card).toContainText("15 条知识 · ");
  page.once("dialog", (confirm) => {
    expect(confirm.message()).toBe(
      "导入「酒店旅游」到当前租户知识库？按问题去重，不影响已有条目。",
    );
    void confirm.accept();
    page.once("dialog", (alert) => {
      expect(alert.message()).toMatch(
        /^导入完成：新增 \d+ 条，跳过重复 \d+ 条$/,
      );
      void alert.accept();
    });
  });
  await card.getByRole("button", { name: "一键导入" }).click();

  await page.getByRole("tab", { name: /我的模板/ }).click();
  const save = page.getByRole("button", { name: "保存我的模板" });
  await expect(save).toBeDisabled();
  await page.getByPlaceholder("模板名称（将当前知识库保存为模板）").fill(name);
  page.once("dialog", (alert) => void alert.accept());
  await save.click();
  const own = page.locator(".template-card").filter({ hasText: name });
  await expect(own).toContainText("未上架");

  page.once("dialog", (alert) => {
    expect(alert.message()).toBe("已上架，全平台模板市场可见");
    void alert.accept();
  });
  await own.getByRole("button", { name: "上架共享" }).click();
  await expect(own).toContainText("已上架");
  await page.getByRole("tab", { name: /共享市场/ }).click();
  await expect(
    page.locator(".template-card").filter({ hasText: name }),
  ).toContainText("我的");

  await page.getByRole("tab", { name: /我的模板/ }).click();
  page.once("dialog", (confirm) => void confirm.accept());
  await page
    .locator(".template-card")
    .filter({ hasText: name })
    .getByRole("button", { name: "删除" })
    .click();
  await expect(
    page.locator(".template-card").filter({ hasText: name }),
  ).toHaveCount(0);
});
