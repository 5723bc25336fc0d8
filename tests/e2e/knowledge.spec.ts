import { expect, test } from "@playwright/test";
import type { Page } from "@playwright/test";
import { signInConsole } from "./support/console";

// The knowledge page along its main path: create an entry, find it, switch it off, import a
// CSV file, open the template window, delete what the test created.

/** Chooses a CSV file to import and answers the alert the page then shows. */
async function alertAfterImport(page: Page, name: string, buffer: Buffer): Promise<string> {
  const alert = page.waitForEvent("dialog");
  await page
    .locator('input[type=file][accept=".csv"]')
    .setInputFiles({ name, mimeType: "text/csv", buffer });
  const shown = await alert;
  await shown.accept();
  return shown.message();
}

test("an administrator manages entries and imports a CSV file", async ({
  page,
}) => {
  const tag = Date.now().toString().slice(-6);
  const question = `知识页测试问题${tag}`;
  await signInConsole(page, "admin", "admin123");
  await page.goto("/admin/knowledge");
  await expect(
    page.getByRole("heading", { level: 1, name: "知识库管理" }),
  ).toBeVisible();

  await page.getByRole("button", { name: "新建知识" }).click();
  const dialog = page.getByRole("dialog", { name: "新建知识" });
  await dialog
    .getByRole("textbox", { name: /问题/ })
    .fill(question + "\n另一种问法" + tag);
  await expect(dialog.getByRole("button", { name: "保存" })).toBeDisabled();
  await dialog.getByPlaceholder("输入标准答案").fill("测试答案" + tag);
  await dialog.getByPlaceholder("如：售后 / 物流 / 价格").fill("测试");
  await dialog.getByRole("button", { name: "保存" }).click();
  await expect(dialog).toBeHidden();

  const search = page.getByRole("searchbox", { name: "搜索问题 / 答案" });
  await search.fill(question);
  const row = page.getByRole("row").filter({ hasText: question });
  await expect(row).toHaveCount(1);
  await expect(row).toContainText("全局");
  await expect(row).toContainText("0 次");
  await expect(page.getByText(/^1 \/ \d+ 条$/)).toBeVisible();
  await row.getByRole("button", { name: "停用" }).click();
  await expect(row.getByRole("button", { name: "启用" })).toBeVisible();

  // CSV import: a UTF-8 file with a BOM, a quoted answer holding a comma.
  const csv = `\ufeff问题,答案,分类\r\nCSV 导入问题${tag},"先登录，再点击""导入""",测试\r\n`;
  page.once("dialog", (alert) => {
    expect(alert.message()).toBe("导入成功 1 条");
    void alert.accept();
  });
  await page.locator('input[type=file][accept=".csv"]').setInputFiles({
    name: "kb.csv",
    mimeType: "text/csv",
    buffer: Buffer.from(csv, "utf8"),
  });
  await search.fill(`CSV 导入问题${tag}`);
  await expect(
    page.getByRole("row").filter({ hasText: '先登录，再点击"导入"' }),
  ).toHaveCount(1);

  // The same file again adds nothing and says why.
  expect(await alertAfterImport(page, "kb.csv", Buffer.from(csv, "utf8"))).toBe(
    "导入成功 0 条，跳过重复 1 条",
  );

  // A UTF-8 file with a broken byte is refused naming its row, not read as GB18030.
  const broken = Buffer.concat([
    Buffer.from(`问题,答案\n好问题${tag},好答案\n坏问题`, "utf8"),
    Buffer.from([0xff]),
    Buffer.from(",坏答案\n", "utf8"),
  ]);
  expect(await alertAfterImport(page, "broken.csv", broken)).toBe(
    "导入失败：第 2 行：含有不是 UTF-8 编码的字符，请修正该行或将文件另存为 UTF-8 编码的 CSV",
  );

  // A bad file is refused with the row that is wrong.
  page.once("dialog", (alert) => {
    expect(alert.message()).toContain("第 1 行");
    void alert.accept();
  });
  await page.locator('input[type=file][accept=".csv"]').setInputFiles({
    name: "bad.csv",
    mimeType: "text/csv",
    buffer: Buffer.from("问题,答案\n,没有问题\n", "utf8"),
  });

  await page.getByRole("button", { name: "行业模板" }).click();
  const window = page.getByRole("dialog", { name: "模板市场" });
  await expect(window.getByText("电商零售", { exact: true })).toBeVisible();
  await window.getByRole("tab", { name: "我的" }).click();
  await expect(
    window.getByRole("button", { name: "把当前知识库保存为模板" }),
  ).toBeVisible();
  await window.getByRole("button", { name: "关闭" }).last().click();

  for (const text of [question, `CSV 导入问题${tag}`]) {
    await search.fill(text);
    page.once("dialog", (confirm) => void confirm.accept());
    await page
      .getByRole("row")
      .filter({ hasText: text })
      .getByRole("button", { name: "删除" })
      .click();
    await expect(
      page.getByText("未找到匹配知识，换个关键词试试"),
    ).toBeVisible();
  }
});
