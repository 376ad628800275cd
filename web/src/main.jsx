// The settings window's page: the frame, mounted once per page load.
import { render } from "preact";
import { Frame } from "./settings/Frame.jsx";
import "./main.css";

render(<Frame />, document.getElementById("root"));
