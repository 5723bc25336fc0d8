import { expect, test, type Route } from "@playwright/test";
import { DEMO_CHAT_PATH, visitorPage } from "./conversationFlow";

// A 1×1 transparent PNG: small enough that, without a reserved box, the message would
// first show with no picture at all and then grow when it arrives.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
  "base64",
);

test("a picture keeps its message's height while it loads", async ({ browser }) => {
  const page = await visitorPage(browser);
  // Hold every stored file back until the test lets it through.
  const held: Route[] = [];
  await page.route("**/uploads/**", (route) => {
    held.push(route);
  });
  await page.goto(DEMO_CHAT_PATH);
  await expect(page.getByText("欢迎咨询砚川演示公司")).toBeVisible();

  await page.getByLabel("发送文件").setInputFiles({
    name: "dot.png",
    mimeType: "image/png",
    buffer: PNG,
  });
  const picture = page.getByRole("img", { name: "图片" }).last();
  await expect(picture).toBeVisible();
  await expect.poll(() => held.length).toBeGreaterThan(0);
  const before = await picture.boundingBox();
  expect(before?.height).toBeGreaterThan(100);

  for (const route of held.splice(0)) await route.continue();
  await expect
    .poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth))
    .toBe(1);
  expect(await picture.boundingBox()).toEqual(before);
  await page.context().close();
});
