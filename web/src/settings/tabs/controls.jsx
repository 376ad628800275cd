// Controls the tabs share: the switch, the segmented control, the amber notice, the error text,
// the empty list's view, the thin progress bar, the model list with its rows and the language
// select.
import { useMemo, useState } from "preact/hooks";
import { updateSettings } from "../../commands.js";
import { StrokeIcon } from "../../icons.jsx";
import { useModelState } from "../modelState.js";
import { languageName, languageText, sizeText, SPEECH_FAMILIES } from "../modelText.js";
import "./tabs.css";

export function Switch({ checked, onChange, disabled = false, name }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked ? "true" : "false"}
      data-switch={name}
      class={`switch${checked ? " on" : ""}${disabled ? " disabled" : ""}`}
      onClick={() => !disabled && onChange(!checked)}
    >
      <span class="switch-thumb" />
    </button>
  );
}

// options: [[value, label], ...]
export function Segmented({ value, options, onChange, name }) {
  return (
    <div class="segmented" data-segmented={name}>
      {options.map(([v, label]) => (
        <button type="button" key={v} data-value={v} class={v === value ? "segment active" : "segment"} onClick={() => onChange(v)}>
          {label}
        </button>
      ))}
    </div>
  );
}

export const Notice = ({ children, name }) => (
  <div class="notice" data-notice={name}>
    {children}
  </div>
);

// A failure's text while there is one, announced to assistive technology.
export const ErrorText = ({ text, class: className = "error-text", tag: Tag = "div" }) =>
  text ? (
    <Tag class={className} role="alert">
      {text}
    </Tag>
  ) : null;

// What a list shows while it is empty: an outline drawing (on a 24 x 24 grid), then its texts.
export const EmptyState = ({ name, drawing, children }) => (
  <div class="empty-state" data-empty={name}>
    <svg width="32" height="32" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" aria-hidden="true">
      {drawing}
    </svg>
    {children}
  </div>
);

export function ProgressBar({ progress }) {
  const pct = Math.round((progress ?? 0) * 100);
  return (
    <div class="progress-row">
      <div class="progress-track">
        <div class="progress-fill" style={{ width: `${Math.min(100, Math.max(0, pct))}%` }} />
      </div>
      <span class="progress-text">{pct}%</span>
    </div>
  );
}

export const DownloadIcon = () => (
  <StrokeIcon size={12} grid={16} weight={1.6}>
    <path d="M8 2v8.5M4.5 7 8 10.5 11.5 7M2.5 13.5h11" />
  </StrokeIcon>
);
const BinIcon = () => (
  <StrokeIcon size={13} grid={16} weight={1.4}>
    <path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.7 6.5v5M9.3 6.5v5" />
  </StrokeIcon>
);

function ModelRow({ model, isDownloaded, isActive, downloadProgress, error, onDownload, onDelete, onActivate }) {
  const downloading = downloadProgress !== undefined;
  const cls = ["model-row", isActive && "active", !isDownloaded && !downloading && "unavailable"].filter(Boolean).join(" ");
  return (
    <div class={cls} data-model={model.id}>
      <div class="model-info">
        <div class="model-title">
          <span class="model-name">{model.name}</span>
          {isActive && (
            <span class="badge badge-active">
              <span class="dot" />
              Active
            </span>
          )}
          {model.recommended && !isActive && <span class="badge">Recommended</span>}
          {model.supportsStreaming && <span class="badge badge-quiet">Streaming</span>}
        </div>
        <div class="model-facts">
          {sizeText(model.sizeMb)}
          <span class="fact-dot" />
          {languageText(model.languages)}
        </div>
        {model.description && <div class="model-description">{model.description}</div>}
        <ErrorText class="model-error" text={error} />
      </div>
      <div class="model-actions">
        {downloading ? (
          <div class="model-progress">
            <ProgressBar progress={downloadProgress} />
          </div>
        ) : isDownloaded ? (
          <>
            {!isActive && (
              <button type="button" class="button small" data-action="use" onClick={onActivate}>
                Use
              </button>
            )}
            <button type="button" class="icon-button" data-action="delete" title="Delete" aria-label="Delete" onClick={onDelete}>
              <BinIcon />
            </button>
          </>
        ) : (
          <button type="button" class="button small" data-action="download" onClick={onDownload}>
            <DownloadIcon />
            Download
          </button>
        )}
      </div>
    </div>
  );
}

// The catalog's speech models, then its writing models, filtered by family; never the voice model.
export function ModelList({ families, settings, onModelActivated, onSettingsChanged }) {
  const m = useModelState();
  // A failed download's text from the core, shown on its row until the next attempt.
  const [errors, setErrors] = useState({});
  const shown = m.catalog.filter((x) => x.family !== "kokoro" && (!families || families.includes(x.family)));
  const groups = [shown.filter((x) => SPEECH_FAMILIES.includes(x.family)), shown.filter((x) => x.family === "llm")].filter(
    (g) => g.length > 0,
  );

  const download = async (id) => {
    setErrors(({ [id]: _, ...rest }) => rest);
    const failure = await m.download(id);
    if (failure) setErrors((e) => ({ ...e, [id]: failure }));
  };
  const use = async (model) => {
    if (model.family === "llm" && settings && onSettingsChanged) {
      const next = { ...settings, llmModelId: model.id };
      try {
        await updateSettings(next);
      } catch (e) {
        console.error("Failed to save settings:", e);
      }
      onSettingsChanged(next);
      return;
    }
    await m.activate(model.id);
    onModelActivated?.(model.id);
  };

  return (
    <div class="model-list">
      {groups.map((g, i) => (
        <div class="model-group" key={i}>
          {g.map((model) => (
            <ModelRow
              key={model.id}
              model={model}
              isDownloaded={model.id in m.downloaded}
              isActive={model.family === "llm" ? model.id === settings?.llmModelId : model.id === m.activeModelId}
              downloadProgress={m.downloading[model.id]}
              error={errors[model.id]}
              onDownload={() => download(model.id)}
              onDelete={() => m.remove(model.id)}
              onActivate={() => use(model)}
            />
          ))}
        </div>
      ))}
    </div>
  );
}

export function LanguageSelect({ value, activeModelId, onChange }) {
  const m = useModelState();
  const entry = m.catalog.find((x) => x.id === activeModelId);
  const codes = entry?.languages ?? [];
  const sorted = useMemo(
    () => [...codes].sort((a, b) => languageName(a).localeCompare(languageName(b))),
    [codes.join(",")],
  );
  if (codes.length === 1) return <div class="language-only" data-language-select>{languageName(codes[0])} only</div>;
  return (
    <div data-language-select>
      <select class="select" name="language" value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        <option value="auto">Auto-detect ({codes.length} languages)</option>
        {sorted.map((c) => (
          <option key={c} value={c}>
            {languageName(c)}
          </option>
        ))}
      </select>
      {entry?.family === "parakeet" && value !== "auto" && (
        <p class="hint">Parakeet auto-detects language. This preference helps optimize results.</p>
      )}
    </div>
  );
}

// A labelled row of a settings section: the label, then the hint and the control, or with
// `hintBelow` the control and then the hint.
export const Field = ({ label, hint, hintBelow = false, children, name }) => (
  <div class="field" data-field={name}>
    <div class="field-label">{label}</div>
    {hint && !hintBelow && <div class="hint">{hint}</div>}
    <div class="field-control">{children}</div>
    {hint && hintBelow && <div class="hint">{hint}</div>}
  </div>
);

export const Section = ({ title, children }) => (
  <section class="section" data-section={title}>
    <h2 class="section-title">{title}</h2>
    <div class="section-body">{children}</div>
  </section>
);
