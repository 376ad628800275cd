// The shell's page-side interface: command calls, event subscriptions and the window calls, over the
// one WebSocket of this window. The page's token (from its address) names the window; the core
// answers calls in the order it finishes them and pushes events this page listens to.
//
// Messages (JSON text):
//   page -> core  {"id": 1, "cmd": "get_settings", "args": {}}
//   core -> page  {"id": 1, "result": ...}  or  {"id": 1, "error": "<message>"}
//   core -> page  {"event": "recording-started", "payload": ...}
//   core -> page  {"window": "<label>", "system": "macos" | "linux"}   (once, when the connection opens)

const token = new URLSearchParams(location.search).get("token") ?? "";
const socketUrl = `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ws?token=${encodeURIComponent(token)}`;

let socket = null;
let open = false;
let nextId = 1;
let retryMs = 250;
let closedForGood = false;
const outbox = []; // messages written before the socket opened
const pending = new Map(); // id -> { resolve, reject }
// event name -> { serverId (null until subscribed), handlers: Map(localId -> fn) }
const subscriptions = new Map();
let nextLocalId = 1;
let label = null;
let system = null;
const labelWaiters = [];

function send(message) {
  const text = JSON.stringify(message);
  if (open) socket.send(text);
  else outbox.push(text);
}

function call(cmd, args) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    send({ id, cmd, args: args ?? {} });
  });
}

function subscribe(event, sub) {
  call("plugin:event|listen", { event }).then(
    (serverId) => {
      if (subscriptions.get(event) !== sub || sub.handlers.size === 0) {
        call("plugin:event|unlisten", { event, eventId: serverId }).catch(() => {});
        return;
      }
      sub.serverId = serverId;
    },
    (error) => console.error(`listen to ${event} failed:`, error),
  );
}

function connect() {
  socket = new WebSocket(socketUrl);
  socket.onopen = () => {
    open = true;
    retryMs = 250;
    for (const text of outbox.splice(0)) socket.send(text);
  };
  socket.onmessage = (m) => {
    let message;
    try {
      message = JSON.parse(m.data);
    } catch {
      return;
    }
    if (typeof message.window === "string") {
      label = message.window;
      if (typeof message.system === "string") system = message.system;
      for (const w of labelWaiters.splice(0)) w(label);
    } else if (typeof message.event === "string") {
      const sub = subscriptions.get(message.event);
      if (!sub) return;
      for (const [id, handler] of [...sub.handlers]) {
        try {
          handler({ event: message.event, id, payload: message.payload });
        } catch (e) {
          console.error(e);
        }
      }
    } else if (message.id !== undefined && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if ("error" in message) reject(message.error);
      else resolve(message.result);
    }
  };
  socket.onclose = (e) => {
    open = false;
    for (const { reject } of pending.values()) reject("The connection to Wendro was closed");
    pending.clear();
    // 4000: a newer page of this window took over; 1008: the core refused this page.
    if (closedForGood || e.code === 4000 || e.code === 1008) return;
    setTimeout(() => {
      connect();
      for (const [event, sub] of subscriptions) {
        sub.serverId = null;
        if (sub.handlers.size) subscribe(event, sub);
      }
    }, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  };
}
connect();
addEventListener("pagehide", () => {
  closedForGood = true;
  socket?.close(1000);
});

// Calls a command of the core, or a service of the shell ("plugin:<service>|<command>"). Resolves
// with the result (null for none), rejects with the error value (the core's message text).
export function invoke(cmd, args = {}) {
  return call(cmd, args);
}

// Subscribes to an event; the handler gets { event, id, payload }. Resolves with the function that
// ends the subscription.
export async function listen(event, handler) {
  let sub = subscriptions.get(event);
  const localId = nextLocalId++;
  if (!sub) {
    sub = { serverId: null, handlers: new Map() };
    subscriptions.set(event, sub);
    sub.handlers.set(localId, handler);
    subscribe(event, sub);
  } else {
    sub.handlers.set(localId, handler);
  }
  return () => {
    sub.handlers.delete(localId);
    if (sub.handlers.size === 0 && subscriptions.get(event) === sub) {
      subscriptions.delete(event);
      if (sub.serverId !== null)
        call("plugin:event|unlisten", { event, eventId: sub.serverId }).catch(() => {});
    }
  };
}

// Sends an event to every window that listens to it (emit) or to one window (emitTo).
export function emit(event, payload = null) {
  return call("plugin:event|emit", { event, payload });
}
export function emitTo(target, event, payload = null) {
  return call("plugin:event|emit_to", { target, event, payload });
}

// The label of this page's window, once the core has named it.
export function currentLabel() {
  return label ? Promise.resolve(label) : new Promise((r) => labelWaiters.push(r));
}

// The system the core runs on ("macos", "linux"), once it has said so.
export function currentSystem() {
  return currentLabel().then(() => system);
}

function windowCall(command, windowLabel, extra = {}) {
  return (windowLabel ? Promise.resolve(windowLabel) : currentLabel()).then((l) =>
    call(`plugin:window|${command}`, { label: l, ...extra }),
  );
}

// A window by label (this page's window when none is given).
export function getWindow(windowLabel) {
  return {
    show: () => windowCall("show", windowLabel),
    hide: () => windowCall("hide", windowLabel),
    close: () => windowCall("close", windowLabel),
    setFocus: () => windowCall("set_focus", windowLabel),
    center: () => windowCall("center", windowLabel),
    isVisible: () => windowCall("is_visible", windowLabel),
    isFocused: () => windowCall("is_focused", windowLabel),
    innerSize: () => windowCall("inner_size", windowLabel),
    outerPosition: () => windowCall("outer_position", windowLabel),
    scaleFactor: () => windowCall("scale_factor", windowLabel),
    title: () => windowCall("title", windowLabel),
  };
}
export const getCurrentWindow = () => getWindow();

export const app = {
  getName: () => call("plugin:app|name"),
  getVersion: () => call("plugin:app|version"),
  getIdentifier: () => call("plugin:app|identifier"),
};

// A progress channel for one call of a shell service: the service sends each message as an event
// of the channel's own name to this window only. The subscription is made before the call that
// names the channel is sent, and the core handles a window's calls in order, so no message is lost.
let nextChannel = 1;
export async function channel(onMessage) {
  const name = `channel:${Date.now().toString(36)}-${nextChannel++}`;
  const stop = await listen(name, ({ payload }) => onMessage(payload));
  return { name, close: stop };
}
