// The page's colour theme: "light" sets data-theme="light" on the root element, "dark" removes
// it, anything else follows the system appearance and its changes.
import { useEffect } from "preact/hooks";

export function useTheme(theme) {
  useEffect(() => {
    const query = matchMedia("(prefers-color-scheme: dark)");
    const apply = () => {
      const light = theme === "light" || (theme !== "dark" && !query.matches);
      if (light) document.documentElement.setAttribute("data-theme", "light");
      else document.documentElement.removeAttribute("data-theme");
    };
    apply();
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [theme]);
}
