// The strip under the tab bar that offers a newer version and installs it.
export function UpdateBanner({ update, installing, progress, error, install }) {
  const label = !installing ? "Install & Restart →" : progress > 0 ? `Installing ${progress}%` : "Installing…";
  return (
    <div class="update-banner" role="status">
      <span class="update-text">
        <span class="update-sign">✦</span> {`v${update.version} is available`}
        {error != null && <span class="update-error">{` — ${error}`}</span>}
      </span>
      <button class="update-button" type="button" disabled={installing} onClick={install}>
        {label}
      </button>
    </div>
  );
}
