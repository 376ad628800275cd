// The overlay. It stays transparent; the recording pill and the panels come with its page.
import "./bridge.js";

document.getElementById("root").dataset.ready = "true";
