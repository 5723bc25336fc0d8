import { expect, test } from "@playwright/test";
import { signInConsole } from "./support/console";

// The suggestions page along its main path: it opens on pending suggestions, runs an analysis,
// and switches between the state tabs.

test("an administrator reviews suggestions by state", async ({ page }) => {
  await signInConsole(page, "admin", "admin123");
  const first = page.waitForRequest((r) =>
    r.url().includes("/api/analytics/suggestions?status=pending"),
  );
  await page.goto("/admin/suggestions");
  await first;
  await expect(
    page.getByRole("heading", { level: 1, name: "知识库优化建议" }),
  ).toBeVisible();
  await expect(page.getByRole("tab", { name: "待处理" })).toHaveAttribute(
    "aria-selected",
    "true",
  );

  page.once("dialog", (alert) => {
    expect(alert.message()).toMatch(/^本次分析生成 \d+ 条新建议$/);
    void alert.accept();
  });
  await page.getByRole("button", { name: "立即分析" }).click();

  const all = page.waitForRequest(
    (r) =>
      new URL(r.url()).pathname === "/api/analytics/suggestions" &&
      !r.url().includes("status"),
  );
  await page.getByRole("tab", { name: "全部" }).click();
  await all;
  const applied = page.waitForResponse((r) =>
    r.url().includes("status=applied"),
  );
  await page.getByRole("tab", { name: "已应用" }).click();
  await applied;
  await expect(
    page
      .getByRole("cell", { name: "暂无applied建议" })
      .or(page.locator("tbody .tag-active").first()),
  ).toBeVisible();
});
