// The overlay's page. (Being built.)
import { render } from "preact";
import "./overlay.css";

function Overlay() {
  return null;
}
render(<Overlay />, document.getElementById("root"));
document.getElementById("root").dataset.ready = "true";
