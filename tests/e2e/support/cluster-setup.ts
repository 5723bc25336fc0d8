import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// Starts deploy/cluster (a throwaway PostgreSQL cluster, two instances of the service from
// ${YANCHU_BUILD_DIR:-<repo>/build} with the demo data, nginx in front) on a free port and
// hands nginx's address to the tests; the returned function stops it all.
const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const buildDir = process.env.YANCHU_BUILD_DIR || join(repo, "build");
const cluster = join(repo, "deploy", "cluster");

function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

export default async function clusterSetup(): Promise<() => Promise<void>> {
  const parent = mkdtempSync(join(tmpdir(), "yanchu-cluster-"));
  // PostgreSQL's server runs as its own user, which must reach the cluster's folder.
  chmodSync(parent, 0o755);
  const dir = join(parent, "cluster");
  const env = {
    ...process.env,
    YANCHU_SERVER: join(buildDir, "server", "yanchu-server"),
    YANCHU_WEB_ROOT: join(buildDir, "web-dist"),
  };
  const port = await freePort();
  const baseURL = execFileSync(cluster, ["start", dir, String(port)], {
    env,
    encoding: "utf8",
    stdio: ["ignore", "pipe", "inherit"],
  }).trim();
  process.env.YANCHU_E2E_BASE_URL = baseURL;
  return async () => {
    execFileSync(cluster, ["stop", dir], { env, stdio: "inherit" });
  };
}
