// The browser suite's helpers: the real program started headless on a temporary data directory
// with the fake platform, its windows opened in Debian's Chromium, its control channel, and the
// screenshots. Cases register with test(name, fn); run.mjs runs every e2e/*.test.mjs.
import { spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import WebSocket from "ws";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const BUILD = resolve(process.env.WENDRO_BUILD_DIR ?? join(ROOT, "build"));
export const EXE = resolve(process.env.WENDRO_EXE ?? join(BUILD, "src", "wendro"));
export const ARTIFACTS = resolve(process.env.WENDRO_E2E_ARTIFACTS ?? join(BUILD, "e2e-artifacts"));
export const FIXTURES = join(BUILD, "fixtures");

// Chromium as dependencies.md asks: Debian's, headless, nothing that reaches the network.
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The core's default settings record; t.start({settings}) writes a partial record over it.
export const DEFAULT_SETTINGS = Object.freeze({
  activeModelId: "parakeet-tdt-0.6b-v3",
  language: "auto",
  hotkeyMode: "hold",
  hotkey: "Alt+Space",
  enhancementMode: "off",
  enhancementPrompt: "Fix punctuation, capitalization, and formatting. Do not change the meaning or words.",
  autoStart: false,
  theme: "system",
  idleUnloadSecs: 60,
  ttsModelId: "kokoro-v1-0-q8f16",
  ttsVoice: "af_heart",
  ttsSpeed: 1.0,
  ttsHotkey: "Alt+T",
  ttsEnabled: true,
  llmModelId: "llm-qwen3-4b",
  commandHotkey: "Alt+Shift+Space",
  commandEnabled: true,
  activeModeId: "builtin-default",
  modeSwitcherHotkey: "",
  inputDevice: "",
  onboardingComplete: false,
  onboardingStep: "",
});

export const cases = [];
let currentFile = "";
export function setCurrentFile(f) {
  currentFile = f;
}
// Registers one case; fn receives the case context `t` (see CaseContext).
export function test(name, fn, { timeoutMs = 60000 } = {}) {
  cases.push({ file: currentFile, name, fn, timeoutMs });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns a truthy value (which is returned) or the time runs out; the default
// time is a bound against a hang, not a figure a loaded machine has to meet.
export async function waitFor(fn, { timeoutMs = 30000, intervalMs = 50, what = "condition" } = {}) {
  const started = Date.now();
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() - started > timeoutMs)
      throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ""}`);
    await sleep(intervalMs);
  }
}

// Frames stop coming: a page's passive effects then wait for their timer fallback, so keys pressed
// at once meet whatever listeners the last render left, as on a busy machine.
export const stallFrames = (page) =>
  page.evaluate(() => {
    window.requestAnimationFrame = () => 0;
    window.cancelAnimationFrame = () => {};
  });

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
export function assertEqual(actual, expected, what = "value") {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

let browser = null;
export async function launchBrowser() {
  if (!browser) {
    browser = await chromium.launch({
      executablePath: process.env.WENDRO_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: CHROMIUM_ARGS,
    });
  }
  return browser;
}
export async function closeBrowser() {
  await browser?.close();
  browser = null;
}

function slug(text) {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
}

// A started program. Created by t.start(); stopped when the case ends.
class App {
  constructor(t, opts) {
    this.t = t;
    this.opts = opts;
    this.home = mkdtempSync(join(tmpdir(), "wendro-e2e-"));
    this.dataDir = join(this.home, "data", "com.wendro.app");
    this.urls = {};
    this.output = [];
    this.pages = new Set();
    this.context = null;
  }

  async start() {
    const o = this.opts;
    mkdirSync(this.dataDir, { recursive: true });
    if (o.settings) this.writeJson("settings.json", { ...DEFAULT_SETTINGS, ...o.settings });
    for (const [name, value] of Object.entries(o.files ?? {})) this.writeJson(name, value);
    for (const m of o.models ?? []) this.installModel(m);
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, "data"),
      XDG_STATE_HOME: join(this.home, "state"),
      XDG_CONFIG_HOME: join(this.home, "config"),
      WENDRO_PORT: "0",
      WENDRO_MAX_THREADS: "2",
      ...(o.env ?? {}),
    };
    const exe = o.exe ?? EXE;
    this.proc = spawn(exe, ["--platform", "fake", ...(o.args ?? [])], {
      env,
      cwd: this.home,
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.proc.stdout.setEncoding("utf8");
    this.proc.stderr.setEncoding("utf8");
    this.exited = new Promise((r) => this.proc.on("exit", (code, signal) => r({ code, signal })));
    let pending = "";
    this.proc.stdout.on("data", (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        this.output.push(line);
        const [kind, label, url] = line.split(" ");
        if (kind === "window" && url) this.urls[label] = url;
        if (kind === "control" && label) this.urls.control = label;
      }
    });
    this.proc.stderr.on("data", (chunk) => this.output.push(...chunk.split("\n").filter(Boolean)));
    await waitFor(() => this.urls.control || this.proc.exitCode !== null, {
      timeoutMs: 30000,
      what: "the program to print its control channel",
    });
    if (!this.urls.control) throw new Error(`the program ended before it started:\n${this.output.join("\n")}`);
    await this.connectControl();
    return this;
  }

  // ---- the control channel of the fake platform
  connectControl() {
    const origin = new URL(this.urls.control.replace(/^ws/, "http")).origin;
    this.ws = new WebSocket(this.urls.control, { headers: { Origin: origin } });
    // A program that restarts or ends drops the channel; its calls then stay unanswered.
    this.ws.on("error", () => {});
    this.nextId = 1;
    this.calls = new Map();
    this.ws.on("message", (data) => {
      const m = JSON.parse(String(data));
      const call = this.calls.get(m.id);
      if (!call) return;
      this.calls.delete(m.id);
      if ("error" in m) call.reject(new Error(`control ${call.verb}: ${m.error}`));
      else call.resolve(m.result);
    });
    return new Promise((res, rej) => {
      this.ws.once("open", res);
      this.ws.once("error", rej);
    });
  }
  // Runs one verb of the control channel; resolves with its result, rejects with its error.
  control(verb, args = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject, verb });
      this.ws.send(JSON.stringify({ id, verb, args }));
    });
  }
  // Broadcasts an event to the pages as the core would.
  emit(event, payload = null) {
    return this.control("emit", { event, payload });
  }
  // Waits until the page of window `label` listens to `event`.
  waitListening(label, event) {
    return waitFor(() => this.control("listens", { label, event }), { what: `${label} to listen to ${event}` });
  }
  // The events the core emitted so far, optionally only those of one name.
  async events(name) {
    const all = await this.control("events");
    return name ? all.filter((e) => e.event === name) : all;
  }

  // ---- files of the data directory
  path(...parts) {
    return join(this.dataDir, ...parts);
  }
  readJson(name) {
    return JSON.parse(readFileSync(this.path(name), "utf8"));
  }
  writeJson(name, value) {
    writeFileSync(this.path(name), JSON.stringify(value, null, 2));
  }
  // Copies a fixture model into the data directory, so it counts as downloaded:
  // "parakeet-tdt-0.6b-v3", "parakeet-eou-120m" or the voice model "kokoro-v1-0-q8f16".
  installModel(id) {
    const where = {
      "parakeet-tdt-0.6b-v3": ["parakeet/tdt", "models/parakeet/tdt-0.6b-v3"],
      "parakeet-eou-120m": ["parakeet/eou", "models/parakeet/eou-120m/realtime_eou_120m-v1-onnx"],
      "kokoro-v1-0-q8f16": ["kokoro/model", "models/kokoro/v1-0-q8f16"],
    }[id];
    if (!where) throw new Error(`no fixture for the model ${id}`);
    const from = join(FIXTURES, where[0]);
    if (!existsSync(from)) throw new Error(`the fixture ${from} is missing: build the project first`);
    cpSync(from, this.path(where[1]), { recursive: true });
  }

  // ---- windows in the browser
  async browserContext() {
    if (!this.context) {
      const b = await launchBrowser();
      this.context = await b.newContext({ viewport: { width: 560, height: 720 } });
      if (this.opts.storage) {
        await this.context.addInitScript((entries) => {
          if (sessionStorage.getItem("__wendro_seeded")) return;
          sessionStorage.setItem("__wendro_seeded", "1");
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        }, this.opts.storage);
      }
    }
    return this.context;
  }
  // Opens a window's page (by label) at its printed address; waits for the page's script.
  // `hold`: command names whose answers wait until the case releases them (see holdAnswers).
  async open(label, { viewport, hold } = {}) {
    const url = await waitFor(() => this.urls[label], { what: `the address of the window ${label}` });
    const context = await this.browserContext();
    const page = await context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    if (hold) page.socket = await holdAnswers(page, hold);
    page.errors = [];
    page.on("pageerror", (e) => page.errors.push(String(e)));
    page.on("console", (m) => {
      if (m.type() === "error") page.errors.push(m.text());
    });
    await page.goto(url, { waitUntil: "load" });
    this.pages.add(page);
    return page;
  }
  // A screenshot of a page under build/e2e-artifacts/<case>/<name>.png.
  async shot(page, name, { transparent = false } = {}) {
    const dir = join(ARTIFACTS, slug(this.t.file.replace(/\.test\.mjs$/, "")), slug(this.t.name));
    mkdirSync(dir, { recursive: true });
    const file = join(dir, `${slug(name)}.png`);
    await page.screenshot({ path: file, omitBackground: transparent, animations: "disabled" });
    this.t.shots.push(file);
    return file;
  }

  async stop() {
    for (const p of this.pages) await p.close().catch(() => {});
    await this.context?.close().catch(() => {});
    this.ws?.close();
    if (this.proc && this.proc.exitCode === null) {
      this.proc.kill("SIGTERM");
      // The program quits on SIGTERM: the wait bounds a hang, not a loaded machine's quit.
      const ended = await Promise.race([this.exited, sleep(30000).then(() => null)]);
      if (!ended) {
        this.proc.kill("SIGKILL");
        await this.exited;
      }
    }
    if (!process.env.WENDRO_E2E_KEEP) rmSync(this.home, { recursive: true, force: true });
  }
}

// What a case receives: start() starts a program (stopped when the case ends), shots lists the
// screenshots taken, cleanup() registers more clean-up.
export class CaseContext {
  constructor(c) {
    this.file = c.file;
    this.name = c.name;
    this.apps = [];
    this.shots = [];
    this.cleanups = [];
    this.notes = [];
  }
  // A figure or remark printed on the case's line.
  note(text) {
    this.notes.push(text);
  }
  // Options: settings (a partial record over DEFAULT_SETTINGS, written as settings.json first),
  // files ({name: value} more JSON files of the data directory), models (fixture model ids), storage
  // (local-storage entries of the pages before their first load), env, args, exe (another binary).
  async start(opts = {}) {
    const app = new App(this, opts);
    this.apps.push(app);
    return app.start();
  }
  cleanup(fn) {
    this.cleanups.push(fn);
  }
  async finish() {
    for (const fn of this.cleanups.reverse()) await fn().catch?.(() => {});
    for (const app of this.apps) await app.stop();
  }
  output() {
    return this.apps.map((a) => a.output.join("\n")).join("\n");
  }
}

// ---------------------------------------------------------------- local servers

// An HTTP server on 127.0.0.1 for one case: handler(req, res); closed when the case ends.
export async function serve(t, handler) {
  const { createServer } = await import("node:http");
  const server = createServer((req, res) => {
    Promise.resolve(handler(req, res)).catch((e) => {
      res.statusCode = 500;
      res.end(String(e));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  t.cleanup(() => new Promise((r) => server.close(() => r())));
  server.closeAllConnections && t.cleanup(async () => server.closeAllConnections());
  return { url: `http://127.0.0.1:${server.address().port}`, server };
}

// A stand-in for the model hub: <hub>/<repo>/resolve/main/<path> from local folders, each
// file sent in small pieces `delayMs` apart so a page can be seen downloading.
export async function modelHub(t, repos, { delayMs = 0, pieces = 4 } = {}) {
  const { readFileSync: read, existsSync: exists } = await import("node:fs");
  const hub = await serve(t, async (req, res) => {
    const m = /^\/(.+?)\/resolve\/main\/(.+)$/.exec(decodeURIComponent(new URL(req.url, "http://x").pathname));
    const dir = m && repos[m[1]];
    const file = dir && join(dir, m[2]);
    if (!file || m[2].includes("..") || !exists(file)) {
      res.statusCode = 404;
      return res.end("not found");
    }
    const bytes = read(file);
    res.setHeader("Content-Length", bytes.length);
    const step = Math.max(1, Math.ceil(bytes.length / pieces));
    for (let at = 0; at < bytes.length; at += step) {
      res.write(bytes.subarray(at, at + step));
      if (delayMs) await sleep(delayMs);
    }
    res.end();
  });
  hub.requests = [];
  return hub;
}

// ---------------------------------------------------------------- a page's socket, watched

// Puts the page's socket to the core through a relay that records every command the page sends
// (`calls`: {cmd, args}) and keeps back the answers of the commands named in `names` until the case
// lets them through, so it can act while a call is still unanswered. `answer(cmd)` waits for the
// next kept answer of that command and returns {args, release()}; release() hands it to the page.
// Must run before the page loads.
export async function holdAnswers(page, names) {
  const calls = [];
  const kept = [];
  await page.routeWebSocket(/\/ws\?/, (ws) => {
    const server = ws.connectToServer();
    const asked = new Map(); // id -> the call whose answer is kept
    ws.onMessage((text) => {
      try {
        const m = JSON.parse(String(text));
        if (typeof m?.cmd === "string") {
          calls.push({ cmd: m.cmd, args: m.args });
          if (names.includes(m.cmd)) asked.set(m.id, m);
        }
      } catch {
        // not ours to read: passed on as it is
      }
      server.send(text);
    });
    server.onMessage((text) => {
      let m = null;
      try {
        m = JSON.parse(String(text));
      } catch {
        // passed on below
      }
      const call = m && m.id !== undefined && asked.get(m.id);
      if (!call) return ws.send(text);
      asked.delete(m.id);
      kept.push({ cmd: call.cmd, args: call.args, release: () => ws.send(text) });
    });
  });
  return {
    calls,
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
    async answer(cmd) {
      const i = await waitFor(() => {
        const at = kept.findIndex((k) => k.cmd === cmd);
        return at >= 0 ? at + 1 : 0;
      }, { what: `an answer to ${cmd}` });
      return kept.splice(i - 1, 1)[0];
    },
  };
}

// ---------------------------------------------------------------- a page without the core

// Opens one of the built pages with the core played by `commands` ({name: (args) => result,
// or a function that throws to reject}); `calls` records every call. For windows the fake
// platform cannot open yet. The pages come from the build tree as the program serves them.
export async function openMocked(t, pageName, commands, { viewport = { width: 400, height: 420 } } = {}) {
  const { readFileSync: read, existsSync: exists } = await import("node:fs");
  const dist = join(BUILD, "web", "dist");
  const b = await launchBrowser();
  const context = await b.newContext({ viewport });
  t.cleanup(() => context.close());
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.on("console", (m) => m.type() === "error" && page.errors.push(m.text()));
  const origin = "http://wendro.test";
  await page.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(dist, path === "/" ? "index.html" : path);
    if (path.includes("..") || !exists(file)) return route.fulfill({ status: 404, body: "" });
    const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : file.endsWith(".png") ? "image/png" : "text/html";
    return route.fulfill({ status: 200, body: read(file), contentType: type });
  });
  const calls = [];
  await page.routeWebSocket(/\/ws\?/, (ws) => {
    ws.send(JSON.stringify({ window: "mock" }));
    ws.onMessage(async (text) => {
      const m = JSON.parse(String(text));
      calls.push({ cmd: m.cmd, args: m.args });
      const fn = commands[m.cmd];
      try {
        if (!fn) throw `Command ${m.cmd} not found`;
        ws.send(JSON.stringify({ id: m.id, result: (await fn(m.args)) ?? null }));
      } catch (e) {
        ws.send(JSON.stringify({ id: m.id, error: typeof e === "string" ? e : String(e?.message ?? e) }));
      }
    });
  });
  await page.goto(`${origin}/${pageName}?token=mock`, { waitUntil: "load" });
  page.calls = calls;
  return page;
}
