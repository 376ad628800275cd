// The update banner against a local update server, with packages signed by Debian's minisign:
// a good one installs and restarts; a bad signature, a wrong key and an older version are refused
// and the program's files stay as they were.
import { execFileSync } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { EXE, assert, assertEqual, serve, test, waitFor } from "./harness.mjs";

// The package's program: it says which version started and with which arguments.
const NEW_PROGRAM = '#!/bin/sh\necho "wendro 0.3.5 started with: $*"\n';
const sha = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
const b64 = (text) => Buffer.from(text).toString("base64");

// Keys, packages and signatures made once for the file's cases.
let material;
function make() {
  if (material) return material;
  const dir = mkdtempSync(join(tmpdir(), "wendro-update-"));
  const key = (name) => {
    execFileSync("minisign", ["-G", "-W", "-f", "-p", join(dir, `${name}.pub`), "-s", join(dir, `${name}.key`)], { stdio: "ignore" });
    return readFileSync(join(dir, `${name}.pub`), "utf8");
  };
  const sign = (name, file) => {
    execFileSync("minisign", ["-S", "-s", join(dir, `${name}.key`), "-m", file, "-x", `${file}.${name}.minisig`, "-t", "wendro update"], { stdio: "ignore" });
    return readFileSync(`${file}.${name}.minisig`, "utf8");
  };
  mkdirSync(join(dir, "pkg"));
  writeFileSync(join(dir, "pkg", "wendro"), NEW_PROGRAM, { mode: 0o755 });
  const pkg = join(dir, "wendro-0.3.5-linux-x86_64.tar.gz");
  execFileSync("tar", ["-C", join(dir, "pkg"), "-czf", pkg, "wendro"]);
  writeFileSync(join(dir, "other.bin"), "not the package");
  material = {
    dir,
    pub: key("release"),
    otherPub: key("other"),
    pkg: readFileSync(pkg),
    goodSig: sign("release", pkg),
    wrongKeySig: sign("other", pkg),
    badSig: sign("release", join(dir, "other.bin")),
  };
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  return material;
}

// The program in a folder of its own (a hard link where possible), so an install replaces that
// copy and never the build's.
function programCopy(t) {
  const dir = mkdtempSync(join(tmpdir(), "wendro-program-"));
  const exe = join(dir, "wendro");
  try {
    linkSync(EXE, exe);
  } catch {
    copyFileSync(EXE, exe);
  }
  t.cleanup(async () => rmSync(dir, { recursive: true, force: true }));
  return exe;
}

async function updateServer(t, { version, signature }) {
  const m = make();
  let base;
  const server = await serve(t, (req, res) => {
    if (req.url === "/latest.json") {
      res.setHeader("Content-Type", "application/json");
      return res.end(JSON.stringify({
        version,
        notes: "<b>Faster</b> start",
        pub_date: "2026-12-16T12:00:00Z",
        platforms: { "linux-x86_64": { url: `${base}/wendro-${version}-linux-x86_64.tar.gz`, signature: b64(signature) } },
      }));
    }
    if (req.url.endsWith(".tar.gz")) {
      res.setHeader("Content-Length", m.pkg.length);
      return res.end(m.pkg);
    }
    res.statusCode = 404;
    res.end();
  });
  base = server.url;
  return server;
}

async function startWithUpdate(t, manifest) {
  const m = make();
  const server = await updateServer(t, manifest);
  const exe = programCopy(t);
  const before = sha(exe);
  const app = await t.start({
    exe,
    models: ["parakeet-tdt-0.6b-v3"],
    settings: { onboardingComplete: true },
    storage: { "wendro-onboarding-done": "true" },
    env: { WENDRO_UPDATE_URL: server.url, WENDRO_UPDATER_PUBKEY: b64(m.pub) },
  });
  const page = await app.open("settings");
  await page.locator("[data-view=tabs]").waitFor();
  return { app, page, exe, before };
}

test("a good signature installs the newer version and restarts", async (t) => {
  const { app, page, exe, before } = await startWithUpdate(t, { version: "0.3.5", signature: make().goodSig });
  await page.locator(".update-banner").waitFor();
  assertEqual((await page.locator(".update-text").textContent()).trim(), "✦ v0.3.5 is available", "banner");
  assertEqual(await page.locator(".update-button").textContent(), "Install & Restart →", "button");
  await app.shot(page, "banner");
  await page.locator(".update-button").click();
  await waitFor(async () => (await app.control("process")).restarts === 1, { what: "the restart" });
  assertEqual(readFileSync(exe, "utf8"), NEW_PROGRAM, "the program was replaced by the package's");
  assert(sha(exe) !== before, "new contents");
  const progress = (await app.events()).filter((e) => e.event.startsWith("channel:") && e.target === "settings").map((e) => e.payload);
  assertEqual([progress[0].event, progress[0].data.contentLength], ["Started", make().pkg.length], "Started");
  assertEqual(progress.at(-1), { event: "Finished" }, "Finished");
  const received = progress.filter((p) => p.event === "Progress").reduce((n, p) => n + p.data.chunkLength, 0);
  assertEqual(received, make().pkg.length, "Progress adds up to the package");
  await app.shot(page, "installed");
  assertEqual(page.errors, [], "page errors");
});

// The restart runs the file installed at the program's path, not the replaced one that the
// running process still maps: the new version prints its line with the same arguments.
test("after the restart the new version runs", async (t) => {
  const { app, page, exe } = await startWithUpdate(t, { version: "0.3.5", signature: make().goodSig });
  await app.control("exec_on_restart", { enabled: true });
  await page.locator(".update-banner").waitFor();
  await page.locator(".update-button").click();
  const line = await waitFor(() => app.output.find((l) => l.startsWith("wendro 0.3.5")), { what: "the new version's first line" });
  assertEqual(line, "wendro 0.3.5 started with: --platform fake", "the new program ran with the same arguments");
  assertEqual(await app.exited, { code: 0, signal: null }, "the new program's exit");
  assertEqual(readFileSync(exe, "utf8"), NEW_PROGRAM, "the program's file is the package's");
});

for (const [name, manifest, error] of [
  ["a bad signature", () => ({ version: "0.3.5", signature: make().badSig }), "does not match the package"],
  ["a signature by another key", () => ({ version: "0.3.5", signature: make().wrongKeySig }), "signed with another key"],
]) {
  test(`${name} is refused and nothing is replaced`, async (t) => {
    const { app, page, exe, before } = await startWithUpdate(t, manifest());
    await page.locator(".update-banner").waitFor();
    await page.locator(".update-button").click();
    await page.locator(".update-error").waitFor();
    const text = await page.locator(".update-error").textContent();
    assert(text.startsWith(" — The update 0.3.5 is refused: ") && text.includes(error), `error shown: ${text}`);
    assertEqual(await page.locator(".update-button").textContent(), "Install & Restart →", "button back");
    assertEqual(sha(exe), before, "the program is unchanged");
    assertEqual((await app.control("process")).restarts, 0, "no restart");
    await app.shot(page, "refused");
  });
}

test("an older version shows no banner and installs nothing", async (t) => {
  const { app, page, exe, before } = await startWithUpdate(t, { version: "0.3.3", signature: make().goodSig });
  await page.locator('[data-update-checking="false"]').waitFor();
  assertEqual(await page.locator(".update-banner").count(), 0, "no banner");
  assertEqual(sha(exe), before, "the program is unchanged");
  assertEqual((await app.control("process")).restarts, 0, "no restart");
  await app.shot(page, "no-banner");
});
