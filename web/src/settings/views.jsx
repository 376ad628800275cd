// What the settings window shows once its loading view is done: the onboarding and the tabs. They
// are most of the page's code, so the frame loads them beside its first render (see Frame.jsx).
export { Onboarding } from "./Onboarding.jsx";
export { TABS } from "./tabs.jsx";
