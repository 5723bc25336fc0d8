import AxeBuilder from "@axe-core/playwright";
import { expect, test } from "@playwright/test";
import { signInConsole } from "./support/console";

// The operator edits a text of the public site, previews the page and resets it to defaults.

test("the operator edits a site text, previews it and resets it", async ({
  page,
  context,
}) => {
  page.on("dialog", (d) => d.accept());
  await signInConsole(page, "super", "super123");
  await page.goto("/admin/site");
  await expect(
    page.getByRole("heading", { level: 1, name: "官网内容管理" }),
  ).toBeVisible();

  // The English home page, so no other spec's page is touched.
  await page.getByRole("button", { name: "Home" }).click();
  await expect(page.getByText("默认内容", { exact: true })).toBeVisible();
  const headline = page.getByRole("textbox", { name: /Headline/ });
  await headline.fill("AI service that never sleeps");
  await page.getByRole("button", { name: "＋ 添加问题" }).click();
  await page
    .getByRole("textbox", { name: "第 1 个问题" })
    .fill("Is there a free plan?");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await expect(page.getByText("已自定义（未编辑字段保持默认）")).toBeVisible();
  await expect(page.getByRole("button", { name: /Home/ })).toContainText("●");

  const results = await new AxeBuilder({ page }).include("main").analyze();
  expect(
    results.violations.filter(
      (v) => v.impact === "serious" || v.impact === "critical",
    ),
  ).toEqual([]);

  // The preview opens outside the console, at the site's address for the English page.
  // This service stands in for the public site: any path answers.
  const base = new URL(page.url()).origin + "/";
  await page
    .getByRole("textbox", { name: "打开页面预览用的官网地址" })
    .fill(base);
  const popup = context.waitForEvent("page");
  await page.getByRole("button", { name: "预览页面" }).click();
  const preview = await popup;
  await expect.poll(() => preview.url()).toBe(base + "en/index.html");
  await preview.close();
  expect(await page.evaluate(() => localStorage.getItem("ycy_site_base"))).toBe(
    base,
  );

  await page.getByRole("button", { name: "重置默认" }).click();
  await expect(page.getByText("默认内容", { exact: true })).toBeVisible();
  await expect(headline).toHaveValue("");
  await expect(page.getByRole("textbox", { name: "第 1 个问题" })).toHaveCount(
    0,
  );
});

test("a saved page reopens with what was saved, and the next save keeps it", async ({
  page,
  request,
}) => {
  page.on("dialog", (d) => d.accept());
  await signInConsole(page, "super", "super123");
  await page.goto("/admin/site");
  const home = page.getByRole("button", { name: /^Home/ });
  await home.click();
  await page.getByRole("textbox", { name: /Headline/ }).fill("Always on");
  await page.getByRole("textbox", { name: /Button text/ }).fill("Try it");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await expect(page.getByText("已自定义（未编辑字段保持默认）")).toBeVisible();

  await page.getByRole("button", { name: /^Pricing/ }).click();
  await home.click();
  await expect(page.getByRole("textbox", { name: /Headline/ })).toHaveValue("Always on");
  await expect(page.getByRole("textbox", { name: /Button text/ })).toHaveValue("Try it");

  await page.getByRole("textbox", { name: /Subheading/ }).fill("Ready in minutes");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await expect(page.getByRole("textbox", { name: /Subheading/ })).toHaveValue("Ready in minutes");
  const site = await request.get("/api/site-content/en_index");
  expect((await site.json()).content).toMatchObject({
    hero_title: "Always on",
    hero_cta: "Try it",
    hero_subtitle: "Ready in minutes",
  });

  await page.getByRole("button", { name: "重置默认" }).click();
  await expect(page.getByText("默认内容", { exact: true })).toBeVisible();
});
