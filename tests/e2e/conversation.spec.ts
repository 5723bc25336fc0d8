import { expect, test } from "@playwright/test";
import { servedConversation } from "./conversationFlow";

// A visitor on the chat page and an agent in the workbench, in two browser contexts,
// against the reference service's demo data.

test("a visitor's question reaches the bot, then an agent who answers, closes and is rated", async ({
  browser,
}) => {
  test.setTimeout(90_000);
  const visitor = await servedConversation(browser);
  expect(
    await visitor.evaluate(() => (window as { __pwned?: number }).__pwned),
  ).toBeUndefined();
});
