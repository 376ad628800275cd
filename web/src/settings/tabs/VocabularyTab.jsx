// The "Words" tab: the custom words the recognisers are primed with, held by the core in memory.
import { useEffect, useRef, useState } from "preact/hooks";
import { addVocabularyWord, getVocabulary, removeVocabularyWord } from "../../commands.js";
import { EmptyState } from "./controls.jsx";
import "./tabs.css";

export function VocabularyTab() {
  const [words, setWords] = useState([]);
  const [input, setInput] = useState("");
  // Words sent and not answered yet. They count as listed: a second Enter (key repeat) before the
  // answer must not send the word again.
  const sending = useRef(new Set());

  useEffect(() => {
    getVocabulary()
      .then((w) => setWords(Array.isArray(w) ? w : []))
      .catch(() => {});
  }, []);

  const add = async () => {
    const word = input.trim();
    if (!word || words.includes(word) || sending.current.has(word)) return;
    sending.current.add(word);
    try {
      await addVocabularyWord(word);
      setWords((w) => [...w, word]);
      setInput("");
    } catch (e) {
      console.warn("Failed to add word:", e);
    } finally {
      sending.current.delete(word);
    }
  };
  const remove = async (word) => {
    try {
      await removeVocabularyWord(word);
      setWords((w) => w.filter((x) => x !== word));
    } catch (e) {
      console.warn("Failed to remove word:", e);
    }
  };

  return (
    <div class="tab-content words-tab">
      <p class="description">Add custom words, names, or phrases to improve recognition accuracy.</p>
      <div class="input-row">
        <input
          class="input"
          name="word"
          placeholder="Add a word or phrase..."
          value={input}
          onInput={(e) => setInput(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && add()}
        />
        <button type="button" class="button" data-action="add-word" disabled={!input.trim()} onClick={add}>
          Add
        </button>
      </div>
      {words.length === 0 ? (
        <EmptyState name="words" drawing={<path d="M12 5v14M5 12h14" />}>
          <p>No custom vocabulary yet</p>
        </EmptyState>
      ) : (
        <div class="chips">
          {words.map((w, i) => (
            <span class="chip" key={`${i}:${w}`} data-word={w}>
              <span class="chip-text">{w}</span>
              <button type="button" class="chip-remove" aria-label={`Remove ${w}`} onClick={() => remove(w)}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
