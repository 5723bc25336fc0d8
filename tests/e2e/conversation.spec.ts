import { expect, test } from "@playwright/test";
import {
  agentPage,
  agentServesVisitor,
  DEMO_CHAT_PATH,
  visitorAsksForHuman,
  visitorPage,
} from "./conversationFlow";

// A visitor on the chat page and an agent in the workbench, in two browser contexts,
// against the reference service's demo data.

test("a visitor's question reaches the bot, then an agent who answers, closes and is rated", async ({
  browser,
}) => {
  test.setTimeout(90_000);
  const visitor = await visitorPage(browser);
  await visitor.goto(DEMO_CHAT_PATH);
  await visitorAsksForHuman(visitor);
  const sessionId = await visitor.evaluate(
    () => localStorage.getItem("ycy_session_id") ?? "",
  );
  expect(sessionId).not.toBe("");

  const agent = await agentPage(browser);
  await agentServesVisitor(agent, visitor, sessionId);
  expect(
    await visitor.evaluate(() => (window as { __pwned?: number }).__pwned),
  ).toBeUndefined();
});
