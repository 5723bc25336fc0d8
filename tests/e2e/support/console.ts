import type { APIRequestContext, Page } from "@playwright/test";

/** Signs in on the console's sign-in page and waits for the dashboard. */
export async function signInConsole(
  page: Page,
  username: string,
  password: string,
): Promise<void> {
  await page.goto("/admin/login");
  await page.getByPlaceholder("管理员账号").fill(username);
  await page.getByPlaceholder("密码").fill(password);
  await page.getByRole("button", { name: "登 录" }).click();
  await page.waitForURL("**/admin/dashboard");
}

/** The signed-in page's token, for cleaning up what a spec created through the API. */
export async function tokenOf(page: Page): Promise<string> {
  return (await page.evaluate(() => localStorage.getItem("ycy_token"))) ?? "";
}

/** Calls the service as the page's signed-in user. */
export async function callApi(
  request: APIRequestContext,
  token: string,
  method: "GET" | "POST" | "PUT" | "DELETE",
  path: string,
  data?: unknown,
): Promise<unknown> {
  const answer = await request.fetch("/api" + path, {
    method,
    data,
    headers: { Authorization: "Bearer " + token },
  });
  if (!answer.ok())
    throw new Error(
      `${method} ${path}: ${answer.status()} ${await answer.text()}`,
    );
  const text = await answer.text();
  return text ? JSON.parse(text) : null;
}
