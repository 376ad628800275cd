// The "Modes" tab. Placeholder until the tab is built; the frame passes every tab the same props:
// settings (the page's copy of the settings), onUpdate (merges a partial record and saves the whole
// one) and onResetOnboarding (replays the onboarding).
export function ModesTab() {
  return <div class="tab-content tab-placeholder">Modes</div>;
}
