// The hosted file storage's emulator for the tests: the JavaScript server of
// firebase-tools, started on loopback. Its rules engine is a Java archive that
// is fetched on first use, which cannot happen here, so it is not started:
// every request is judged by one rule instead, "the caller is signed in" (an
// unexpired ID token of the accounts emulator naming a user; the emulator's
// "owner" token passes as the service itself). deploy/storage.rules is then
// checked by review only; the client checks the company paths itself.
//
// usage: node storage_emulator.js FIREBASE_TOOLS_DIR PROJECT PORT
"use strict";

const path = require("path");

const [toolsDir, projectId, port] = process.argv.slice(2);
if (!toolsDir || !projectId || !port) {
  console.error("usage: node storage_emulator.js FIREBASE_TOOLS_DIR PROJECT PORT");
  process.exit(2);
}
const lib = path.join(path.resolve(toolsDir), "lib", "emulator");
const { StorageEmulator } = require(path.join(lib, "storage", "index.js"));
const { EmulatorRegistry } = require(path.join(lib, "registry.js"));

function signedIn(token) {
  if (!token) return false;
  const parts = token.split(".");
  if (parts.length < 2) return false;
  try {
    const claims = JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8"));
    const uid = claims.user_id || claims.sub;
    return typeof uid === "string" && uid.length > 0 && Number(claims.exp) * 1000 > Date.now();
  } catch {
    return false;
  }
}

const noIssues = { exist: () => false, all: [], errors: [] };
const ruleset = {
  verify: async ({ token }) => ({ permitted: signedIn(token), issues: noIssues }),
};
const rulesManager = {
  start: async () => noIssues,
  stop: async () => {},
  getRuleset: () => ruleset,
};

async function main() {
  const emulator = new StorageEmulator({
    projectId,
    host: "127.0.0.1",
    port: Number(port),
    rules: { name: "signed-in", content: "" },
    auto_download: false,
  });
  // The Java rules runtime is neither fetched nor started.
  emulator._rulesRuntime.start = async () => {};
  emulator._rulesRuntime.stop = async () => {};
  emulator._rulesManager = rulesManager;
  emulator.createRulesManager = () => rulesManager;
  // The server names its own address from the registry.
  EmulatorRegistry.set(emulator.getName(), emulator);
  await emulator.start();
  console.log(`storage emulator listening on 127.0.0.1:${port}`);
  const stop = async () => {
    await emulator.stop();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
