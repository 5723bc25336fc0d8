import AxeBuilder from "@axe-core/playwright";
import SwaggerParser from "@apidevtools/swagger-parser";
import { expect, test } from "@playwright/test";
import { readFile } from "node:fs/promises";
import { signInConsole } from "./support/console";

// The open platform as the administrator of 云帆电商: an application is created, its
// credentials (shown once) answer the open interface, and the exported document is a valid
// OpenAPI 3.0 description.

test("an application is created and its credentials answer the open interface", async ({
  page,
}) => {
  await signInConsole(page, "admin2", "admin123");
  await page.goto("/admin/openplatform");
  await expect(page.getByRole("heading", { name: "开放平台" })).toBeVisible();

  const name = "端测 ERP " + Date.now().toString(36);
  await page.getByRole("button", { name: "创建应用" }).click();
  const dialog = page.getByRole("dialog", { name: "创建应用" });
  await expect(dialog.getByRole("button", { name: "保存" })).toBeDisabled();
  await dialog.getByPlaceholder("应用名称（如：ERP 订单查询）").fill(name);
  await dialog.getByLabel("QPS 上限").fill("5");
  await dialog.getByRole("button", { name: "保存" }).click();

  const credentials = page.getByRole("dialog", {
    name: "应用凭证（仅此一次展示，请立即保存）",
  });
  await expect(credentials).toBeVisible();
  const codes = credentials.locator("code.code-box");
  const appId = (await codes.nth(0).textContent())!.trim();
  const secret = (await codes.nth(1).textContent())!.trim();
  expect(appId).toMatch(/^ycapp_/);
  await expect(
    credentials.getByText(`-H "X-App-Secret: ${secret}"`),
  ).toBeVisible();

  const accessibility = await new AxeBuilder({ page }).include("main").analyze();
  expect(
    accessibility.violations.filter(
      (v) => v.impact === "serious" || v.impact === "critical",
    ),
  ).toEqual([]);

  await credentials.getByRole("button", { name: "我已保存" }).click();
  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row.getByText("5 次/秒")).toBeVisible();
  await expect(row.getByText(appId)).toBeVisible();
  await expect(page.getByText(secret)).toHaveCount(0);

  const ask = (id: string, key: string) =>
    page.request.post("/api/openapi/conversations/query", {
      headers: { "X-App-Id": id, "X-App-Secret": key },
      data: { session_id: "no-such-conversation" },
    });
  const answered = await ask(appId, secret);
  expect(answered.status(), await answered.text()).toBe(404); // admitted, nothing of that id
  expect((await ask(appId, secret + "x")).status()).toBe(401);

  await page.reload();
  await expect(row.getByText("1 / 10000")).toBeVisible();

  const download = page.waitForEvent("download");
  await page.getByRole("button", { name: "导出 OpenAPI 文档" }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe("yanchu-openapi.json");
  const doc = JSON.parse(await readFile((await file.path())!, "utf8"));
  await SwaggerParser.validate(doc); // throws on an invalid document
  expect(doc.openapi).toMatch(/^3\.0\./);

  page.once("dialog", (d) => {
    expect(d.message()).toBe(`删除应用「${name}」？其凭证将立即失效。`);
    void d.accept();
  });
  await row.getByRole("button", { name: "删除" }).click();
  await expect(page.getByRole("row").filter({ hasText: name })).toHaveCount(0);
  expect((await ask(appId, secret)).status()).toBe(401);
});
