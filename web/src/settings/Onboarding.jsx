// The onboarding: six steps from the welcome to the summary. (Being built.)
export function Onboarding({ onComplete }) {
  return (
    <div class="onboarding" data-view="onboarding">
      <h1>Welcome to Wendro</h1>
      <button type="button" class="primary" onClick={onComplete}>
        Start Dictating
      </button>
    </div>
  );
}
