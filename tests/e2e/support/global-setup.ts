import { spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { createWriteStream, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// Starts yanchu-server from ${YANCHU_BUILD_DIR:-<repo>/build} on a free port with a fresh
// data directory, the demo data and the built front end, waits until it answers, and hands
// its address to the tests. The returned function stops it and removes the data.
const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const buildDir = process.env.YANCHU_BUILD_DIR || join(repo, "build");
const serverBinary = join(buildDir, "server", "yanchu-server");
const webRoot = join(buildDir, "web-dist");

function waitForListening(
  child: ChildProcess,
  timeoutMs: number,
): Promise<string> {
  return new Promise((resolvePromise, reject) => {
    let seen = "";
    const timer = setTimeout(
      () => reject(new Error("yanchu-server did not start in time")),
      timeoutMs,
    );
    child.stdout?.on("data", (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /listening on (http:\/\/\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolvePromise(match[1]);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`yanchu-server exited with ${code} before it listened`));
    });
  });
}

async function waitUntilAnswering(baseURL: string): Promise<void> {
  const deadline = Date.now() + 20_000;
  for (;;) {
    try {
      const answer = await fetch(baseURL + "/index.html");
      if (answer.ok) return;
    } catch {
      // not yet
    }
    if (Date.now() > deadline) throw new Error(`${baseURL} does not answer`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export default async function globalSetup(): Promise<() => Promise<void>> {
  for (const [what, path] of [
    ["service executable", serverBinary],
    ["built front end", join(webRoot, "index.html")],
  ]) {
    if (!existsSync(path)) {
      throw new Error(
        `missing ${what} ${path}: build it (or set YANCHU_BUILD_DIR)`,
      );
    }
  }
  const dataDir = mkdtempSync(join(tmpdir(), "yanchu-e2e-"));
  const log = createWriteStream(join(tmpdir(), "yanchu-e2e-service.log"));
  // Every spec signs in and starts chats from this one loopback address, far faster than
  // people would: no limits per address here (the service tests cover them).
  const child = spawn(
    serverBinary,
    [
      "--port",
      "0",
      "--data-dir",
      dataDir,
      "--demo",
      "--web-root",
      webRoot,
      "--unlimited-address",
      "127.0.0.1",
      // Webhook specs deliver to a receiver on loopback; the flow spec's api node calls this service.
      "--allow-private-targets",
    ],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  child.stderr?.pipe(log);
  const baseURL = await waitForListening(child, 60_000);
  await waitUntilAnswering(baseURL);
  process.env.YANCHU_E2E_BASE_URL = baseURL;

  return async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await exited;
    }
    log.end();
    rmSync(dataDir, { recursive: true, force: true });
  };
}
