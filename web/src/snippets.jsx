// The snippet form's page: one value per custom placeholder, a live preview, and the values
// handed back to the core.
import { render } from "preact";
import { SnippetForm } from "./snippets/SnippetForm.jsx";
import "./snippets.css";

render(<SnippetForm />, document.getElementById("root"));
