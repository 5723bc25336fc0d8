import AxeBuilder from "@axe-core/playwright";
import { expect, test } from "@playwright/test";
import type { Page } from "@playwright/test";
import { signInConsole } from "./support/console";

// A company signs itself up on a paid plan, pays through the simulated payment and asks for an
// invoice; the operator finds it on 租户管理, enters its console, and issues the invoice.

async function expectNoSeriousA11yFinding(page: Page, scope = "main") {
  const result = await new AxeBuilder({ page }).include(scope).analyze();
  expect(
    result.violations.filter(
      (v) => v.impact === "serious" || v.impact === "critical",
    ),
  ).toEqual([]);
}

test("a company registers, pays, is entered by the operator and gets its invoice", async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const suffix = Date.now().toString().slice(-6);
  const company = "自助注册公司" + suffix;
  const username = "selfreg" + suffix;

  // The company: registration and the simulated payment.
  const companyContext = await browser.newContext();
  const page = await companyContext.newPage();
  page.on("dialog", (d) => d.accept());
  await page.goto("/register");
  await expect(
    page.getByRole("heading", { name: "第一步：注册账号" }),
  ).toBeVisible();
  const submit = page.getByRole("button", { name: "注册并开通" });
  await page.getByPlaceholder("企业名称").fill(company);
  await page.getByPlaceholder("管理员账号").fill(username);
  await page.getByPlaceholder("密码（至少 6 位）").fill("12345");
  await expect(submit).toBeDisabled();
  await page.getByPlaceholder("密码（至少 6 位）").fill("secret88");
  await page.getByPlaceholder("联系人").fill("陈先生");
  await page.getByPlaceholder("手机号（用于工单查询）").fill("13912345678");
  await page.getByRole("radio", { name: /专业版/ }).click();
  await page.getByRole("radio", { name: /微信支付/ }).click();
  await expectNoSeriousA11yFinding(page);
  await submit.click();

  await expect(
    page.getByRole("heading", { name: "第二步：支付开通" }),
  ).toBeVisible();
  await expect(page.getByText("¥99.00")).toBeVisible();
  await expect(page.getByRole("img", { name: "微信支付二维码" })).toBeVisible();
  await page.getByRole("button", { name: "已支付，确认开通（演示）" }).click();
  await expect(page.getByText("支付成功，服务已开通！")).toBeVisible();
  await expect(
    page.getByRole("heading", { name: "第二步：开通成功" }),
  ).toBeVisible();
  await page.getByRole("button", { name: "进入管理后台" }).click();
  await page.waitForURL("**/admin/login");

  await signInConsole(page, username, "secret88");
  await page.goto("/admin/billing");
  await expect(
    page.getByRole("heading", { level: 1, name: "套餐与用量" }),
  ).toBeVisible();
  await expect(page.locator(".big").first()).toHaveText("专业版");
  await expect(page.getByText("剩余", { exact: false })).toBeVisible();
  await expectNoSeriousA11yFinding(page);

  await page.getByRole("button", { name: "申请发票" }).click();
  const dialog = page.getByRole("dialog", { name: "申请发票" });
  const send = dialog.getByRole("button", { name: "提交申请" });
  await expect(send).toBeDisabled();
  await dialog
    .getByRole("combobox", { name: "已支付订单" })
    .selectOption({ index: 1 });
  await dialog.getByPlaceholder("发票抬头").fill(company);
  await dialog
    .getByPlaceholder("纳税人识别号（企业必填）")
    .fill("91310000MA1FL5XX3K");
  await send.click();
  await expect(dialog).toBeHidden();
  const request = page.getByRole("row").filter({ hasText: company });
  await expect(request).toContainText("¥99.00");
  await expect(request).toContainText("待开票");
  await companyContext.close();

  // The operator: the new company on 租户管理, and its console entered by impersonation.
  const operatorContext = await browser.newContext();
  const operator = await operatorContext.newPage();
  operator.on("dialog", (d) => d.accept());
  await signInConsole(operator, "super", "super123");
  await operator.goto("/admin/tenants");
  const row = operator.getByRole("row").filter({ hasText: company });
  await expect(row).toContainText("专业版");
  await expect(row).toContainText("启用");
  await expect(row).toContainText("陈先生");
  await expectNoSeriousA11yFinding(operator);
  await row.getByRole("button", { name: "进入后台" }).click();
  await operator.waitForURL("**/admin/dashboard");
  expect(await operator.evaluate(() => localStorage.getItem("ycy_role"))).toBe(
    "admin",
  );
  await operator.goto("/admin/billing");
  await expect(operator.locator(".big").first()).toHaveText("专业版");
  await operatorContext.close();

  // Back as the operator: the invoice request is issued on 用量与开票.
  const usageContext = await browser.newContext();
  const usage = await usageContext.newPage();
  usage.on("dialog", (d) => d.accept());
  await signInConsole(usage, "super", "super123");
  await usage.goto("/admin/usage");
  await expect(
    usage.getByRole("heading", { level: 1, name: "用量与开票" }),
  ).toBeVisible();
  const invoice = usage.getByRole("row").filter({ hasText: company });
  await expect(invoice).toContainText("91310000MA1FL5XX3K");
  await expect(invoice).toContainText("待开票");
  await expectNoSeriousA11yFinding(usage);
  await invoice.getByRole("button", { name: "开票" }).click();
  await expect(invoice).toContainText("已开票");
  await expect(invoice.getByRole("button", { name: "开票" })).toHaveCount(0);
  await usageContext.close();
});
