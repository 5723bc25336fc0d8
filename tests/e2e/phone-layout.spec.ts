import { expect, test } from "@playwright/test";
import type { Page } from "@playwright/test";
import { signInConsole } from "./support/console";

// Console pages on a 390 px phone: every data table reads as cards, one record per card with
// each value under its column's title, and no page scrolls sideways.

test.use({ viewport: { width: 390, height: 844 } });

const companyPages = [
  "agents",
  "bots",
  "channels",
  "knowledge",
  "logs",
  "openplatform",
  "sms",
  "settings",
  "suggestions",
  "tickets",
  "transfer-rules",
  "voice-calls",
  "webhooks",
  "billing",
];

const platformPages = ["tenants", "plans", "usage"];

/** What on the page is wider than the screen: the page itself or a table in its box. */
async function sidewaysScrolling(page: Page): Promise<string[]> {
  await page.waitForLoadState("networkidle");
  return page.evaluate(() => {
    const found: string[] = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth)
      found.push(`page ${root.scrollWidth} > ${root.clientWidth}`);
    document.querySelectorAll<HTMLElement>(".table-wrap").forEach((box) => {
      if (box.scrollWidth > box.clientWidth + 1)
        found.push(`table ${box.scrollWidth} > ${box.clientWidth}`);
    });
    return found;
  });
}

async function checkPages(page: Page, paths: string[]): Promise<void> {
  const found: string[] = [];
  for (const path of paths) {
    await page.goto(`/admin/${path}`);
    found.push(...(await sidewaysScrolling(page)).map((f) => `${path}: ${f}`));
  }
  expect(found).toEqual([]);
}

test("company console tables read on a phone without sideways scrolling", async ({ page }) => {
  test.setTimeout(180_000);
  await signInConsole(page, "admin", "admin123");
  await checkPages(page, companyPages);

  // Each value sits under its column's title.
  await page.goto("/admin/agents");
  const card = page.getByRole("row").filter({ hasText: "agent1" });
  const account = card.getByRole("cell", { name: "agent1" });
  await expect(account).toHaveAttribute("data-label", "账号");
  const label = await account.evaluate((cell) =>
    getComputedStyle(cell, "::before").content.replaceAll('"', ""),
  );
  expect(label).toBe("账号");
});

test("platform console tables read on a phone without sideways scrolling", async ({ page }) => {
  test.setTimeout(60_000);
  await signInConsole(page, "super", "super123");
  await checkPages(page, platformPages);
});

test("the channel page's header buttons keep clear of the figure cards", async ({ page }) => {
  await signInConsole(page, "admin", "admin123");
  await page.goto("/admin/channels");
  const button = await page.getByRole("button", { name: "新增渠道" }).boundingBox();
  const figures = await page.getByRole("region", { name: "渠道统计" }).boundingBox();
  expect(button && figures).toBeTruthy();
  expect(figures!.y - (button!.y + button!.height)).toBeGreaterThanOrEqual(12);
});
