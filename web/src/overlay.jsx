// The overlay's page: a transparent full-screen window showing the recording pill, the read-aloud
// panel and the mode picker, each only while needed, all driven by the core's events.
import { render } from "preact";
import { Overlay } from "./overlay/Overlay.jsx";
import "./overlay.css";

// Running the script again in the same document first unmounts the earlier root, so no event
// subscription exists twice.
const root = document.getElementById("root");
if (window.__overlayRoot) render(null, window.__overlayRoot);
window.__overlayRoot = root;
render(<Overlay />, root);
root.dataset.ready = "true";
