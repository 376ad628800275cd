// The "Settings" tab. Placeholder until the tab is built; the frame passes every tab the same props:
// settings (the page's copy of the settings), onUpdate (merges a partial record and saves the whole
// one) and onResetOnboarding (replays the onboarding).
export function GeneralTab() {
  return <div class="tab-content tab-placeholder">Settings</div>;
}
