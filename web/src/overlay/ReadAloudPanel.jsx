// The panel in the middle of the screen while text is prepared or read aloud: every word in the
// full-text view, or the current word alone in the focus-word view.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";

export const wordsOf = (sentence) => String(sentence).split(/\s+/).filter(Boolean);

// The word after the current one: in the current sentence, else the first of the next one.
export function nextWord(sentences, sentence, word) {
  if (sentence < 0 || sentence >= sentences.length) return "";
  const here = wordsOf(sentences[sentence]);
  if (word + 1 < here.length) return here[word + 1];
  for (let s = sentence + 1; s < sentences.length; s++) {
    const w = wordsOf(sentences[s]);
    if (w.length) return w[0];
  }
  return "";
}

function wordClass(s, w, speech) {
  if (s === speech.sentence && w === speech.word) return "word active";
  if (s < speech.sentence || (s === speech.sentence && w < speech.word)) return "word spoken";
  return "word pending";
}

function FullText({ speech }) {
  const body = useRef(null);
  useEffect(() => {
    const el = body.current;
    const active = el?.querySelector(".word.active");
    if (!el || !active) return;
    const target = active.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop - 0.33 * el.clientHeight;
    if (Math.abs(target - el.scrollTop) > 10) el.scrollTo({ top: target, behavior: "smooth" });
  }, [speech.sentence, speech.word]);
  return (
    <div class="tts-body" ref={body}>
      {speech.sentences.map((sentence, s) =>
        wordsOf(sentence).map((word, w) => (
          <span key={`${s}-${w}`} class={wordClass(s, w, speech)}>
            {word}{" "}
          </span>
        )),
      )}
    </div>
  );
}

function FocusWord({ speech }) {
  const current = wordsOf(speech.sentences[speech.sentence] ?? "")[speech.word] ?? "";
  const el = useRef(null);
  // The fade-in plays again whenever the word's text changes.
  useLayoutEffect(() => {
    const node = el.current;
    if (!node) return;
    node.classList.remove("replay");
    void node.offsetWidth;
    node.classList.add("replay");
  }, [current]);
  return (
    <div class="tts-focus">
      <div class="focus-word replay" ref={el}>
        {current || " "}
      </div>
      <div class="focus-next">{nextWord(speech.sentences, speech.sentence, speech.word)}</div>
    </div>
  );
}

export function ReadAloudPanel({ state, speech, view, onToggleView, onStop }) {
  const focus = view === "focus";
  return (
    <div class={focus ? "tts-panel focus" : "tts-panel"} data-view={view}>
      <div class="tts-header">
        {state === "tts-loading" ? (
          <>
            <span class="loading-dots">
              <i />
              <i />
              <i />
            </span>
            <span class="tts-label">Preparing</span>
          </>
        ) : (
          <>
            <span class="reading-dot" />
            <span class="tts-label">Reading</span>
          </>
        )}
        <span class="tts-spacer" />
        <button type="button" class={focus ? "tts-view on" : "tts-view"} title={focus ? "Full text" : "Focus word"} onClick={onToggleView}>
          {focus ? (
            <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
              <path d="M2 3h8M2 6h8M2 9h8" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" />
            </svg>
          ) : (
            <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
              <path d="M6 2v8M2 6h8" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" />
            </svg>
          )}
        </button>
        <button type="button" class="tts-stop" title="Stop" onClick={onStop}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="m2 2 6 6M8 2 2 8" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" />
          </svg>
        </button>
      </div>
      {speech && speech.sentences.length > 0 && (focus ? <FocusWord speech={speech} /> : <FullText speech={speech} />)}
    </div>
  );
}
