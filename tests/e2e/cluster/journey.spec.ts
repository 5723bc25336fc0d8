import { expect, test } from "@playwright/test";
import {
  agentPage,
  agentServesVisitor,
  DEMO_CHAT_PATH,
  visitorAsksForHuman,
  visitorPage,
} from "../conversationFlow";

// The whole conversation through nginx in front of two instances on one PostgreSQL database:
// the visitor's and the agent's requests and sockets land on either instance, so every step
// the other side sees has crossed from one instance to the other at least once.

test("a visitor and an agent behind the load balancer serve a conversation end to end", async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const visitor = await visitorPage(browser);
  await visitor.goto(DEMO_CHAT_PATH);
  await visitorAsksForHuman(visitor);
  const sessionId = await visitor.evaluate(
    () => localStorage.getItem("ycy_session_id") ?? "",
  );
  expect(sessionId).not.toBe("");

  const agent = await agentPage(browser);
  await agentServesVisitor(agent, visitor, sessionId);
});
