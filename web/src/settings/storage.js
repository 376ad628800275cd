// The settings page's keys in the web view's local storage (kept across launches, per origin).
export const DONE_KEY = "wendro-onboarding-done";
export const STEP_KEY = "wendro-onboarding-step";

// Storage may be unavailable (a locked-down web view): reads then find nothing, writes do nothing.
export function readStorage(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
export function writeStorage(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {}
}
export function removeStorage(key) {
  try {
    localStorage.removeItem(key);
  } catch {}
}
