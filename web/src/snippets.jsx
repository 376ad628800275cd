// The snippet form's page. (Being built.)
import { render } from "preact";
import { invoke } from "./bridge.js";
import "./snippets.css";

function SnippetForm() {
  return <p class="loading">Loading...</p>;
}
render(<SnippetForm />, document.getElementById("root"));
invoke("get_snippet_form_data").catch(() => {});
