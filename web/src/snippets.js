// The snippet form. It loads the pending form; its fields come with its page.
import { invoke } from "./bridge.js";

const root = document.getElementById("root");
const status = document.createElement("p");
status.textContent = "Loading...";
root.append(status);
invoke("get_snippet_form_data").then(
  (form) => (status.textContent = form ? `/${form.snippetId}` : "Loading..."),
  (e) => console.error("get_snippet_form_data failed:", e),
);
