// The notice the Settings and Modes tabs show while enhancement is asked for and the writing model
// is not downloaded: a text, and a download button that turns into the download's progress. The
// state lives in the tab (useWritingModel), so hiding the notice loses no progress.
import { useEffect, useState } from "preact/hooks";
import { checkLlmReady, useAlive } from "../../commands.js";
import { useModelDownload } from "../modelState.js";
import { DownloadIcon, Notice, ProgressBar } from "./controls.jsx";

// Whether the writing model is ready (true until `check_llm_ready` answers, so no notice flashes)
// and its download. The tabs differ in what counts as the writing model's download
// (`isWritingModel`, `modelToDownload`, as useModelDownload takes them); readiness is asked when
// the tab shows, again whenever a value in `askAgainOn` changes, and after each such download.
export function useWritingModel({ isWritingModel, modelToDownload, askAgainOn = [] }) {
  const alive = useAlive();
  const [ready, setReady] = useState(true);
  const check = () =>
    checkLlmReady()
      .then((r) => alive.current && setReady(!!r))
      .catch(() => {});
  useEffect(() => {
    check();
  }, askAgainOn);
  const { progress, download } = useModelDownload({
    isModel: isWritingModel,
    modelToDownload,
    onComplete: check,
    failureNote: "Writing model download failed:",
  });
  return { ready, progress, download };
}

export function WritingModelNotice({ writing, children }) {
  return (
    <Notice name="writing-model-missing">
      <div>{children}</div>
      {writing.progress !== null ? (
        <ProgressBar progress={writing.progress} />
      ) : (
        <button type="button" class="button small" data-action="download-writing-model" onClick={writing.download}>
          <DownloadIcon />
          Download writing model
        </button>
      )}
    </Notice>
  );
}
