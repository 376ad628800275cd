// The row of tab buttons at the top of the settings window.
export function TabBar({ tabs, activeTab, onTabChange }) {
  return (
    <nav class="tab-bar" role="tablist">
      {tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          data-tab={tab.id}
          aria-selected={tab.id === activeTab}
          class={tab.id === activeTab ? "tab active" : "tab"}
          onClick={() => onTabChange(tab.id)}
        >
          {tab.icon}
          <span>{tab.label}</span>
        </button>
      ))}
    </nav>
  );
}
