// The mode picker opened by the mode-switcher shortcut: the modes in file order, chosen with the
// arrows and Enter, a digit, or the mouse.
import { useEffect, useLayoutEffect, useState } from "preact/hooks";
import { dismissModePicker, getActiveMode, getModes, setActiveModeCmd, useCoreEvent } from "../commands.js";
import { ModeIcon } from "../icons.jsx";

export function ModePicker({ activeId, setActiveId }) {
  const [open, setOpen] = useState(false);
  const [modes, setModes] = useState([]);
  const [highlight, setHighlight] = useState(0);

  useEffect(() => {
    getModes().then((m) => setModes(Array.isArray(m) ? m : []), () => {});
    getActiveMode().then((m) => m && setActiveId(m.id), () => {});
  }, []);

  useCoreEvent("show-mode-picker", () => {
    Promise.all([getModes(), getActiveMode()]).then(
      ([list, active]) => {
        const items = Array.isArray(list) ? list : [];
        const at = active ? items.findIndex((m) => m.id === active.id) : -1;
        setModes(items);
        setHighlight(at >= 0 ? at : 0);
        setActiveId(active?.id ?? "");
        setOpen(true);
      },
      (e) => console.error("Failed to open the mode picker:", e),
    );
  });

  const close = () => {
    dismissModePicker().catch(() => {});
    setOpen(false);
  };
  const choose = async (mode) => {
    try {
      await setActiveModeCmd(mode.id);
    } catch {
      return; // stays open with the old active mode
    }
    setActiveId(mode.id);
    close();
  };

  // Listening anew in the same task as each render: a passive effect waits for the next frame, so
  // an Enter pressed right after an arrow would choose the row highlighted before it.
  useLayoutEffect(() => {
    if (!open) return;
    const onKey = (e) => {
      if (e.key === "Escape") close();
      else if (e.key === "ArrowDown") setHighlight((h) => Math.min(h + 1, modes.length - 1));
      else if (e.key === "ArrowUp") setHighlight((h) => Math.max(h - 1, 0));
      else if (e.key === "Enter") {
        if (modes[highlight]) choose(modes[highlight]);
      } else if (/^[0-9]$/.test(e.key)) {
        const n = Number(e.key);
        if (n >= 1 && n <= modes.length) choose(modes[n - 1]);
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, modes, highlight]);

  if (!open) return null;
  return (
    <div class="picker-backdrop" onClick={close}>
      <div class="picker-card" role="listbox" onClick={(e) => e.stopPropagation()}>
        <div class="picker-header">Switch Mode</div>
        <div class="picker-list">
          {modes.map((m, i) => (
            <div
              key={m.id}
              role="option"
              aria-selected={i === highlight}
              data-mode={m.id}
              class={i === highlight ? "picker-row highlighted" : "picker-row"}
              onMouseEnter={() => setHighlight(i)}
              onClick={() => choose(m)}
            >
              <span class="picker-number">{i + 1}</span>
              <ModeIcon icon={m.icon} />
              <span class="picker-name">{m.name}</span>
              {m.id === activeId && <span class="picker-active" />}
            </div>
          ))}
        </div>
        <div class="picker-footer">
          <span>↑↓ navigate</span>
          <span>↵ select</span>
          <span>esc close</span>
        </div>
      </div>
    </div>
  );
}
