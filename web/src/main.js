// The settings window. Until its page is built it shows who it is and which version runs.
import { app } from "./bridge.js";

const root = document.getElementById("root");
const heading = document.createElement("h1");
heading.textContent = "Wendro";
const version = document.createElement("p");
version.className = "version";
root.append(heading, version);
app.getVersion().then(
  (v) => (version.textContent = `Version ${v}`),
  (e) => console.error("version query failed:", e),
);
