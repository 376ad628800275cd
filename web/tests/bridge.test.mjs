// The pages' bridge script against the real program: started headless on a temporary home, the
// script is loaded as the settings window's page would load it and driven through its exports.
//   WENDRO_EXE=<path to wendro> node --experimental-websocket --test web/tests/bridge.test.mjs
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

const exe = process.env.WENDRO_EXE;
let program;
let home;
let bridge;
let control;
const pageHide = [];

function lines(stream, onLine) {
  let pending = "";
  stream.on("data", (chunk) => {
    pending += chunk;
    let nl;
    while ((nl = pending.indexOf("\n")) >= 0) {
      onLine(pending.slice(0, nl));
      pending = pending.slice(nl + 1);
    }
  });
}

function nextEvent(list, count = 1, ms = 3000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (list.length >= count) return resolve(list);
      if (Date.now() - started > ms) return reject(new Error(`only ${list.length} of ${count} events`));
      setTimeout(poll, 10);
    };
    poll();
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  assert.ok(exe, "WENDRO_EXE names the program");
  home = mkdtempSync(join(tmpdir(), "wendro-bridge-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_CONFIG_HOME: join(home, "config"),
    WENDRO_PORT: "0",
  };
  program = spawn(exe, ["--platform", "fake"], { env, stdio: ["ignore", "pipe", "inherit"] });
  program.stdout.setEncoding("utf8");
  const urls = {};
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the program did not announce itself")), 20000);
    lines(program.stdout, (line) => {
      const [kind, label, url] = line.split(" ");
      if (kind === "window") urls[label] = url;
      if (kind === "control") {
        urls.control = label;
        clearTimeout(timer);
        resolve();
      }
    });
    program.on("exit", () => reject(new Error("the program ended")));
  });
  // What a page of the settings window sees of its surroundings.
  globalThis.location = new URL(urls.settings);
  globalThis.addEventListener = (type, fn) => type === "pagehide" && pageHide.push(fn);
  // A browser sends the page's Origin with its WebSocket; Node's client needs to be told.
  const NodeWebSocket = globalThis.WebSocket;
  globalThis.WebSocket = class extends NodeWebSocket {
    constructor(url) {
      super(url, { headers: { Origin: location.origin } });
    }
  };
  bridge = await import("../src/bridge.js");
  control = urls.control;
});

after(() => {
  for (const fn of pageHide) fn();
  program?.kill("SIGTERM");
  if (home) rmSync(home, { recursive: true, force: true });
});

// One call on the control channel.
function controlCall(verb, args = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(control);
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, verb, args }));
    ws.onmessage = (m) => {
      const reply = JSON.parse(m.data);
      ws.close();
      "error" in reply ? reject(reply.error) : resolve(reply.result);
    };
    ws.onerror = () => reject(new Error("control channel unreachable"));
  });
}

test("calls resolve with results and reject with the core's message text", async () => {
  assert.equal(await bridge.currentLabel(), "settings");
  assert.equal(await bridge.currentSystem(), "macos"); // the fake platform's default
  assert.equal(await bridge.invoke("plugin:app|version"), "0.3.4");
  assert.equal(await bridge.app.getName(), "Wendro");
  const settings = await bridge.invoke("get_settings");
  assert.equal(typeof settings.onboardingComplete, "boolean");
  await assert.rejects(bridge.invoke("get_Settings"), (e) => e === "Command get_Settings not found");
  await assert.rejects(
    bridge.invoke("plugin:window|set_size", { label: "overlay" }),
    (e) => typeof e === "string" && e.includes("not allowed"),
  );
});

test("window calls act on this page's window unless another is named", async () => {
  await bridge.getCurrentWindow().hide();
  assert.equal(await bridge.getCurrentWindow().isVisible(), false);
  await bridge.getCurrentWindow().show();
  assert.equal(await bridge.getWindow("settings").isVisible(), true);
  const overlay = await controlCall("window", { label: "overlay" });
  assert.equal(await bridge.getWindow("overlay").isVisible(), overlay.visible);
});

test("handlers get every event until their subscription ends", async () => {
  const first = [];
  const second = [];
  const stopFirst = await bridge.listen("mode-changed", (e) => first.push(e));
  const stopSecond = await bridge.listen("mode-changed", (e) => second.push(e));
  await sleep(100); // the subscription reaches the core
  await bridge.invoke("set_active_mode_cmd", { id: "builtin-email" });
  await nextEvent(first);
  await nextEvent(second);
  assert.equal(first[0].event, "mode-changed");
  assert.equal(first[0].payload.id, "builtin-email");

  stopFirst();
  await bridge.invoke("set_active_mode_cmd", { id: "builtin-chat" });
  await nextEvent(second, 2);
  assert.equal(first.length, 1, "an ended handler hears nothing more");

  stopSecond();
  await sleep(100);
  await bridge.emit("mode-changed", { id: "x" });
  await sleep(200);
  assert.equal(second.length, 2);
  const events = await controlCall("events");
  assert.ok(events.some((e) => e.event === "mode-changed" && e.payload?.id === "builtin-chat"));
});
