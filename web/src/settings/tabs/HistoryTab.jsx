// The "History" tab: the finished dictations the core keeps, newest first, with copy and delete.
import { useEffect, useState } from "preact/hooks";
import { clearHistory, deleteHistoryEntry, getHistory } from "../../commands.js";
import { EmptyState } from "./controls.jsx";
import "./tabs.css";

export function engineLetter(engineId) {
  const id = engineId ?? "";
  if (id.startsWith("parakeet")) return "P";
  if (id.startsWith("whisper")) return "W";
  return "?";
}

// The age of an entry from its RFC 3339 timestamp; "" for a timestamp that is not a date.
export function ageText(timestamp, now = Date.now()) {
  const at = Date.parse(timestamp);
  if (Number.isNaN(at)) return "";
  const minutes = Math.floor((now - at) / 60000);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

const CopyIcon = () => (
  <svg width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" aria-hidden="true">
    <rect x="5" y="5" width="9" height="9" rx="1.5" />
    <path d="M11 5V3.5A1.5 1.5 0 0 0 9.5 2h-6A1.5 1.5 0 0 0 2 3.5v6A1.5 1.5 0 0 0 3.5 11H5" />
  </svg>
);

export function HistoryTab() {
  const [entries, setEntries] = useState([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    getHistory()
      .then((h) => setEntries(Array.isArray(h) ? h : []))
      .catch((e) => console.warn("Failed to load history:", e))
      .finally(() => setLoading(false));
  }, []);

  const clear = async () => {
    try {
      await clearHistory();
      setEntries([]);
    } catch (e) {
      console.warn("Failed to clear history:", e);
    }
  };
  const remove = async (id) => {
    try {
      await deleteHistoryEntry(id);
      setEntries((list) => list.filter((x) => x.id !== id));
    } catch (e) {
      console.warn("Failed to delete entry:", e);
    }
  };
  const copy = (text) => {
    try {
      navigator.clipboard.writeText(text).catch(() => {});
    } catch {
      // no clipboard in this web view: nothing to do
    }
  };

  const now = Date.now();
  return (
    <div class="tab-content history-tab">
      {entries.length > 0 && (
        <div class="list-header">
          <span class="list-count">{entries.length} entries</span>
          <button type="button" class="button small danger" data-action="clear-history" onClick={clear}>
            Clear All
          </button>
        </div>
      )}
      {loading ? (
        <p class="hint">Loading...</p>
      ) : entries.length === 0 ? (
        <EmptyState
          name="history"
          drawing={
            <>
              <circle cx="12" cy="12" r="9" />
              <path d="M12 7v5l3 2" />
            </>
          }
        >
          <p>No transcriptions yet</p>
        </EmptyState>
      ) : (
        entries.map((e) => (
          <div class="history-entry" key={e.id} data-entry={e.id}>
            <div class="history-meta">
              <span class="engine-badge">{engineLetter(e.engineId)}</span>
              {e.enhanced && <span class="badge">Enhanced</span>}
              <span class="history-age">{ageText(e.timestamp, now)}</span>
            </div>
            <div class="history-text">{e.text}</div>
            <div class="history-actions">
              <button type="button" class="link-button" data-action="copy" onClick={() => copy(e.text)}>
                <CopyIcon />
                Copy
              </button>
              <button type="button" class="icon-button" data-action="delete" aria-label="Delete" title="Delete" onClick={() => remove(e.id)}>
                ×
              </button>
            </div>
          </div>
        ))
      )}
    </div>
  );
}
