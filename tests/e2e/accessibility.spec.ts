import AxeBuilder from "@axe-core/playwright";
import { expect, test } from "@playwright/test";
import type { Page } from "@playwright/test";
import { signInConsole } from "./support/console";

// Every page, as the people who use it see it, checked by axe-core against WCAG 2 A and AA:
// nothing serious or critical may be found. Each page is checked once its data has arrived.
// "Label in name" (an accessible name must contain the visible text, so speech control finds
// the control by what it shows) is an experimental axe rule, off unless enabled by name.

const publicPages = ["/chat", "/register", "/agent/login", "/admin/login"];

const companyPages = [
  "dashboard",
  "bi",
  "knowledge",
  "template-market",
  "agents",
  "logs",
  "sms",
  "settings",
  "intents",
  "transfer-rules",
  "channels",
  "bots",
  "flows",
  "suggestions",
  "tickets",
  "openplatform",
  "voice-calls",
  "webhooks",
  "billing",
];

const platformPages = ["dashboard", "tenants", "plans", "usage", "site", "logs"];

async function seriousFindings(page: Page): Promise<string[]> {
  await page.waitForLoadState("networkidle");
  const result = await new AxeBuilder({ page })
    .options({ rules: { "label-content-name-mismatch": { enabled: true } } })
    .withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"])
    .analyze();
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map(
      (v) =>
        `${v.id}: ${v.help} at ${v.nodes
          .slice(0, 3)
          .map((n) => `${n.target.join(" ")} (${n.any[0]?.message ?? ""})`)
          .join(", ")}`,
    );
}

test.describe("accessibility", () => {
  for (const path of publicPages)
    test(`public page ${path}`, async ({ page }) => {
      await page.goto(path);
      expect(await seriousFindings(page)).toEqual([]);
    });

  test("the workbench", async ({ page }) => {
    await page.goto("/agent/login");
    await page.getByPlaceholder("账号", { exact: true }).fill("agent2");
    await page.getByPlaceholder("密码").fill("agent123");
    await page.getByRole("button", { name: /登\s*录/ }).click();
    await page.waitForURL("**/agent");
    expect(await seriousFindings(page)).toEqual([]);
  });

  test("the company console", async ({ page }) => {
    test.setTimeout(180_000);
    await signInConsole(page, "admin", "admin123");
    const findings: string[] = [];
    for (const path of companyPages) {
      await page.goto(`/admin/${path}`);
      findings.push(...(await seriousFindings(page)).map((f) => `${path}: ${f}`));
    }
    expect(findings).toEqual([]);
  });

  test("the platform console", async ({ page }) => {
    test.setTimeout(120_000);
    await signInConsole(page, "super", "super123");
    const findings: string[] = [];
    for (const path of platformPages) {
      await page.goto(`/admin/${path}`);
      findings.push(...(await seriousFindings(page)).map((f) => `${path}: ${f}`));
    }
    expect(findings).toEqual([]);
  });
});
