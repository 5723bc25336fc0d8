import {
  createCipheriv,
  createDecipheriv,
  createHash,
  randomBytes,
} from "node:crypto";
import AxeBuilder from "@axe-core/playwright";
import { expect, test } from "@playwright/test";
import type { Browser, Page } from "@playwright/test";
import { agentPage, agentSessions } from "./conversationFlow";

// WeCom and Douyin as their platforms call the service: an administrator adds the channel on
// 渠道接入, the test plays the platform with the documented signature and encryption, the
// customer's message reaches the workbench, and the agent's reply lands in the demo outbox
// addressed as the platform's send interface expects.

async function adminPage(browser: Browser): Promise<Page> {
  const context = await browser.newContext({
    locale: "zh-CN",
    permissions: ["clipboard-read", "clipboard-write"],
  });
  const page = await context.newPage();
  await page.goto("/admin/login");
  await page.getByPlaceholder("管理员账号").fill("admin");
  await page.getByPlaceholder("密码").fill("admin123");
  await page.getByRole("button", { name: "登 录" }).click();
  await page.waitForURL("**/admin/dashboard");
  return page;
}

interface Added {
  token: string;
  callback: string;
}

/** Adds a channel through the form and copies its token and callback address. */
async function addChannel(
  page: Page,
  name: string,
  type: RegExp,
  fill: (dialog: ReturnType<Page["getByRole"]>) => Promise<void>,
): Promise<Added> {
  await page.goto("/admin/channels");
  await page.getByRole("button", { name: "新增渠道" }).click();
  const dialog = page.getByRole("dialog", { name: "新增渠道" });
  await dialog.getByPlaceholder("如：官网客服、公众号、小程序").fill(name);
  await dialog.getByRole("radio", { name: type }).click();
  await fill(dialog);
  await dialog.getByRole("button", { name: "保存" }).click();
  await expect(dialog).toBeHidden();
  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row.getByText("启用")).toBeVisible();

  const accessibility = await new AxeBuilder({ page })
    .include("main")
    .analyze();
  expect(
    accessibility.violations.filter(
      (v) => v.impact === "serious" || v.impact === "critical",
    ),
  ).toEqual([]);

  page.on("dialog", (d) => void d.accept());
  await row.getByRole("button", { name: `复制 ${name} 的 Token` }).click();
  const token = await page.evaluate(() => navigator.clipboard.readText());
  await row.getByRole("button", { name: `复制 ${name} 的回调地址` }).click();
  await expect
    .poll(() => page.evaluate(() => navigator.clipboard.readText()))
    .toMatch(/\/api\/channels\/\d+\/callback$/);
  const callback = await page.evaluate(() => navigator.clipboard.readText());
  return { token, callback };
}

/** The agent finds the customer's conversation by its words, accepts it and answers. */
async function agentAnswers(
  browser: Browser,
  words: string,
  source: string,
  answer: string,
): Promise<void> {
  const agent = await agentPage(browser);
  const list = await agentSessions(agent);
  const queued = list.find((c) => c.last_message === words);
  expect(queued, "the platform's conversation is queued").toBeTruthy();
  expect(queued!.source).toBe(source);
  const item = agent
    .locator(".conversation", { hasText: queued!.customer_name })
    .first();
  await expect(item).toBeVisible();
  await item.click();
  await expect(agent.getByText(words).first()).toBeVisible();
  await agent.getByRole("button", { name: "接入会话" }).click();
  const reply = agent.getByPlaceholder("回复客户（Enter 发送）");
  await reply.fill(answer);
  await reply.press("Enter");
  await expect(agent.getByText(answer).first()).toBeVisible();
  await agent.context().close();
}

interface OutboxItem {
  recipient: string;
  channel: string;
  body: {
    content: string;
    request?: { url: string; body: Record<string, unknown> };
  };
}

async function lastPush(page: Page): Promise<OutboxItem> {
  const token = await page.evaluate(
    () => localStorage.getItem("ycy_token") ?? "",
  );
  const answer = await page.request.get(
    "/api/admin/outbox?provider=messaging&limit=1",
    {
      headers: { Authorization: "Bearer " + token },
    },
  );
  return ((await answer.json()) as { items: OutboxItem[] }).items[0];
}

const sha1 = (text: string) => createHash("sha1").update(text).digest("hex");

// --- WeCom: signature over the sorted token, timestamp, nonce and ciphertext; AES-256-CBC,
// key = Base64(EncodingAESKey + "="), IV = its first 16 bytes, PKCS#7 padding to 32 bytes,
// plaintext = 16 random bytes, 4-byte length, message, CorpID.

const CORP_ID = "wwe2e0a1b2c3d4e5f6";
const AES_KEY = "jWmYm7qr5nMoAUwZRjGtBxmz3KA1tkAj3ykkR6q2B2C";

function wecomKey(): Buffer {
  return Buffer.from(AES_KEY + "=", "base64");
}

function wecomEncrypt(message: string): string {
  const text = Buffer.from(message, "utf8");
  const length = Buffer.alloc(4);
  length.writeUInt32BE(text.length);
  const plain = Buffer.concat([
    randomBytes(16),
    length,
    text,
    Buffer.from(CORP_ID),
  ]);
  const pad = 32 - (plain.length % 32);
  const cipher = createCipheriv(
    "aes-256-cbc",
    wecomKey(),
    wecomKey().subarray(0, 16),
  );
  cipher.setAutoPadding(false);
  return Buffer.concat([
    cipher.update(Buffer.concat([plain, Buffer.alloc(pad, pad)])),
    cipher.final(),
  ]).toString("base64");
}

function wecomDecrypt(encrypted: string): string {
  const decipher = createDecipheriv(
    "aes-256-cbc",
    wecomKey(),
    wecomKey().subarray(0, 16),
  );
  decipher.setAutoPadding(false);
  const plain = Buffer.concat([
    decipher.update(Buffer.from(encrypted, "base64")),
    decipher.final(),
  ]);
  const length = plain.readUInt32BE(16);
  return plain.subarray(20, 20 + length).toString("utf8");
}

function wecomQuery(token: string, encrypted: string): string {
  const timestamp = String(Math.floor(Date.now() / 1000));
  const nonce = String(Date.now() % 1_000_000_000);
  const signature = sha1([token, timestamp, nonce, encrypted].sort().join(""));
  return `msg_signature=${signature}&timestamp=${timestamp}&nonce=${nonce}`;
}

test("a WeCom member's message reaches the workbench and the agent's reply is sent to the member", async ({
  browser,
}) => {
  test.setTimeout(90_000);
  const page = await adminPage(browser);
  const name = "E2E 企业微信 " + Date.now().toString(36);
  const { token, callback } = await addChannel(
    page,
    name,
    /企业微信/,
    async (dialog) => {
      await expect(
        dialog.getByText("需 CorpID / 应用 Secret / EncodingAESKey 三项"),
      ).toBeVisible();
      await dialog.getByPlaceholder("企业 ID（CorpID）").fill(CORP_ID);
      await dialog
        .getByPlaceholder("仅服务端可见，请妥善保管")
        .fill("e2e-corp-secret");
      await dialog
        .getByPlaceholder("企业微信随机生成的 43 位密钥")
        .fill(AES_KEY);
    },
  );

  // 设置API接收: the platform checks the address with an encrypted echostr.
  const echo = wecomEncrypt("e2e-echo-" + Date.now());
  const check = await page.request.get(
    `${callback}?${wecomQuery(token, echo)}&echostr=${encodeURIComponent(echo)}`,
  );
  expect(check.status()).toBe(200);
  expect(await check.text()).toBe(wecomDecrypt(echo));

  const member = "e2e.member." + Date.now();
  const words = "报销单 " + member + " 请转人工";
  const encrypted = wecomEncrypt(
    `<xml><ToUserName><![CDATA[${CORP_ID}]]></ToUserName><FromUserName><![CDATA[${member}]]></FromUserName>` +
      `<CreateTime>${Math.floor(Date.now() / 1000)}</CreateTime><MsgType><![CDATA[text]]></MsgType>` +
      `<Content><![CDATA[${words}]]></Content><MsgId>${Date.now()}</MsgId><AgentID>1000002</AgentID></xml>`,
  );
  const delivered = await page.request.post(
    `${callback}?${wecomQuery(token, encrypted)}`,
    {
      headers: { "Content-Type": "text/xml" },
      data: `<xml><ToUserName><![CDATA[${CORP_ID}]]></ToUserName><AgentID><![CDATA[1000002]]></AgentID><Encrypt><![CDATA[${encrypted}]]></Encrypt></xml>`,
    },
  );
  expect(delivered.status()).toBe(200);

  await agentAnswers(browser, words, "wecom", "您好，报销单已收到");
  const push = await lastPush(page);
  expect(push.recipient).toBe(member);
  expect(push.channel).toBe("wecom");
  expect(push.body.request?.url).toBe(
    "https://qyapi.weixin.qq.com/cgi-bin/message/send",
  );
  expect(push.body.request?.body).toEqual({
    touser: member,
    msgtype: "text",
    agentid: 1000002,
    text: { content: "您好，报销单已收到" },
    safe: 0,
  });
  await page.context().close();
});

// --- Douyin: X-Douyin-Signature = SHA-1 of the client secret followed by the raw body.

test("a Douyin private message reaches the workbench and the agent's reply is sent to the sender", async ({
  browser,
}) => {
  test.setTimeout(90_000);
  const page = await adminPage(browser);
  const name = "E2E 抖音 " + Date.now().toString(36);
  const secret = "e2e-douyin-client-secret";
  const { callback } = await addChannel(
    page,
    name,
    /抖音私信/,
    async (dialog) => {
      await dialog.getByPlaceholder("AppID（抖音开放平台）").fill("awe2e0001");
      await dialog.getByPlaceholder("仅服务端可见，请妥善保管").fill(secret);
    },
  );
  const post = (body: string, msgId?: string) =>
    page.request.post(callback, {
      headers: {
        "Content-Type": "application/json",
        "X-Douyin-Signature": sha1(secret + body),
        ...(msgId ? { "Msg-Id": msgId } : {}),
      },
      data: body,
    });

  const verify = await post(
    '{"event":"verify_webhook","client_key":"","content":{"challenge":424242}}',
  );
  expect(await verify.json()).toEqual({ challenge: 424242 });

  const fan = "e2e-douyin-fan-" + Date.now();
  const words = "直播间订单 " + fan + " 请转人工";
  const delivered = await post(
    JSON.stringify({
      event: "im_receive_msg",
      client_key: "awe2e0001",
      from_user_id: fan,
      to_user_id: "e2e-company-account",
      content: {
        conversation_short_id: "@e2e-conversation",
        server_message_id: "@e2e-message-1",
        conversation_type: 1,
        message_type: "text",
        text: words,
        create_time: Date.now(),
      },
    }),
    "e2e-msg-" + Date.now(),
  );
  expect(delivered.status()).toBe(200);

  await agentAnswers(browser, words, "douyin", "您好，订单已为您查询");
  const push = await lastPush(page);
  expect(push.recipient).toBe(fan);
  expect(push.channel).toBe("douyin");
  expect(push.body.request?.url).toBe(
    "https://open.douyin.com/im/send/msg/?open_id=e2e-company-account",
  );
  expect(push.body.request?.body).toEqual({
    msg_id: "@e2e-message-1",
    conversation_id: "@e2e-conversation",
    to_user_id: fan,
    content: { msg_type: 1, text: { text: "您好，订单已为您查询" } },
  });
  await page.context().close();
});
