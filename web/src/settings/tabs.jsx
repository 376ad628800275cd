// The six tabs of the settings window in the order of the tab bar, each with its module.
import { StrokeIcon } from "../icons.jsx";
import { GeneralTab } from "./tabs/GeneralTab.jsx";
import { HistoryTab } from "./tabs/HistoryTab.jsx";
import { ModesTab } from "./tabs/ModesTab.jsx";
import { SnippetsTab } from "./tabs/SnippetsTab.jsx";
import { VocabularyTab } from "./tabs/VocabularyTab.jsx";
import { VoiceTab } from "./tabs/VoiceTab.jsx";

const TabIcon = ({ children }) => (
  <StrokeIcon size={16} grid={16} weight={1.4}>
    {children}
  </StrokeIcon>
);

export const TABS = [
  {
    id: "general",
    label: "Settings",
    component: GeneralTab,
    icon: (
      <TabIcon>
        <circle cx="8" cy="8" r="1.8" />
        <path d="M8 1.5v3M6.8 2.7 8 1.5l1.2 1.2M8 14.5v-3M6.8 13.3 8 14.5l1.2-1.2M1.5 8h3M2.7 6.8 1.5 8l1.2 1.2M14.5 8h-3M13.3 6.8 14.5 8l-1.2 1.2" />
      </TabIcon>
    ),
  },
  {
    id: "modes",
    label: "Modes",
    component: ModesTab,
    icon: (
      <TabIcon>
        <rect x="2" y="2" width="5" height="5" rx="1" />
        <rect x="9" y="2" width="5" height="5" rx="1" />
        <rect x="2" y="9" width="5" height="5" rx="1" />
        <rect x="9" y="9" width="5" height="5" rx="1" />
      </TabIcon>
    ),
  },
  {
    id: "snippets",
    label: "Snippets",
    component: SnippetsTab,
    icon: (
      <TabIcon>
        <path d="M9.5 1.5H4a1.5 1.5 0 0 0-1.5 1.5v10A1.5 1.5 0 0 0 4 14.5h8a1.5 1.5 0 0 0 1.5-1.5V5.5z" />
        <path d="M9.5 1.5v4h4M5.5 9h5M5.5 11.5h3" />
      </TabIcon>
    ),
  },
  {
    id: "vocabulary",
    label: "Words",
    component: VocabularyTab,
    icon: (
      <TabIcon>
        <path d="M2 3.5h12M2 6.5h9M2 9.5h11M2 12.5h6" />
      </TabIcon>
    ),
  },
  {
    id: "voice",
    label: "Read Aloud",
    component: VoiceTab,
    icon: (
      <TabIcon>
        <rect x="1.5" y="9" width="4" height="5" rx="1" />
        <rect x="10.5" y="9" width="4" height="5" rx="1" />
        <path d="M5.5 11.5h5M8 7V1.8M6 3.8l2-2 2 2" />
      </TabIcon>
    ),
  },
  {
    id: "history",
    label: "History",
    component: HistoryTab,
    icon: (
      <TabIcon>
        <circle cx="8" cy="8" r="6.2" />
        <path d="M8 4.5V8l2.4 1.6" />
      </TabIcon>
    ),
  },
];
