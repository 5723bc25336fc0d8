import { test } from "@playwright/test";
import { servedConversation } from "../conversationFlow";

// The whole conversation through nginx in front of two instances on one PostgreSQL database:
// the visitor's and the agent's requests and sockets land on either instance, so every step
// the other side sees has crossed from one instance to the other at least once.

test("a visitor and an agent behind the load balancer serve a conversation end to end", async ({
  browser,
}) => {
  test.setTimeout(120_000);
  await servedConversation(browser);
});
