import AxeBuilder from "@axe-core/playwright";
import { expect, test } from "@playwright/test";

// A simulated inbound call: IVR menu, hand-over to a human, transcript, hang-up and the quality
// check's score, all on the console's voice-call page.

test("a simulated inbound call goes through the menu to an agent and shows its score", async ({
  page,
}) => {
  test.setTimeout(90_000);
  await page.goto("/admin/login");
  await page.getByPlaceholder("管理员账号").fill("admin");
  await page.getByPlaceholder("密码").fill("admin123");
  await page.getByRole("button", { name: "登 录" }).click();
  await page.waitForURL("**/admin/dashboard");
  await page.goto("/admin/voice-calls");
  await expect(
    page.getByRole("heading", { name: "通话记录（语音全链路）" }),
  ).toBeVisible();
  await expect(page.getByText("当前网关")).toContainText("mock");

  const accessibility = await new AxeBuilder({ page })
    .include("main")
    .analyze();
  expect(
    accessibility.violations.filter(
      (v) => v.impact === "serious" || v.impact === "critical",
    ),
  ).toEqual([]);

  const alerts: string[] = [];
  page.on("dialog", (d) => {
    alerts.push(d.message());
    void d.accept();
  });

  const phone = "139" + String(Date.now()).slice(-8);
  await page.getByRole("button", { name: "模拟来电" }).click();
  const start = page.getByRole("dialog", { name: "模拟来电" });
  await start.getByPlaceholder("客户手机号（可选）").fill(phone);
  await start.getByRole("button", { name: "呼入" }).click();
  await expect.poll(() => alerts.join("|")).toContain("IVR");

  const call = page.getByRole("dialog", { name: /^通话 #\d+$/ });
  await expect(call).toBeVisible();
  await expect(
    call.getByText("IVR 菜单等待按键：按 1 智能客服 / 按 0 转人工 / 按 * 重听"),
  ).toBeVisible();
  await expect(call.getByText(/欢迎致电/)).toBeVisible();

  const speech = call.getByPlaceholder(
    "模拟客户说话（IVR：1/0/*，AI 阶段直接提问）",
  );
  await speech.fill("0");
  await call.getByRole("button", { name: "模拟说话" }).click();
  await expect(
    call.getByText("电话已转人工，坐席可点击下方「坐席接听」接入"),
  ).toBeVisible();

  await call.getByRole("button", { name: "坐席接听" }).click();
  await expect(call.getByText("坐席已接听。")).toBeVisible();

  await call.getByLabel("转写角色").selectOption("agent");
  await call
    .getByPlaceholder("输入实时转写的一句话…")
    .fill("您好，我是坐席，请问有什么可以帮您？");
  await call.getByRole("button", { name: "追加" }).click();
  await expect(
    call.getByText("您好，我是坐席，请问有什么可以帮您？"),
  ).toBeVisible();
  await call.getByLabel("转写角色").selectOption("customer");
  await call.getByPlaceholder("输入实时转写的一句话…").fill("好的，谢谢");
  await call.getByPlaceholder("输入实时转写的一句话…").press("Enter");
  await expect(call.getByText("好的，谢谢")).toBeVisible();

  await call.getByRole("button", { name: "挂断并质检" }).click();
  await expect(call.getByText("质检分", { exact: true })).toBeVisible({
    timeout: 20_000,
  });
  await expect(call.getByText(/转写全文（\d+ 句）/)).toBeVisible();
  const score = call.locator(".score");
  await expect(score).toHaveText(/^\d+$/);
  await expect(call.getByText(/总分 \d+/)).toBeVisible();
  const shown = (await score.textContent())?.trim() ?? "";

  await call.getByRole("button", { name: "关闭" }).click();
  const row = page.getByRole("row").filter({ hasText: phone });
  await expect(row.getByText("已完成")).toBeVisible();
  await expect(row.getByText(shown, { exact: true })).toBeVisible();
});
