// The model state: one page-side copy of the catalog, the downloaded models, the active speech
// model and the downloads in progress, kept current by the core's download events. Every view that
// needs it creates its own instance; each one follows every download, whoever started it. A view
// that offers one model's download alone follows it with useModelDownload.
import { useCallback, useEffect, useState } from "preact/hooks";
import {
  deleteModel,
  downloadModel,
  errorText,
  getActiveModel,
  getDownloadedModels,
  getModelCatalog,
  setActiveModel,
  useAlive,
  useCoreEvent,
} from "../commands.js";

export function useModelState() {
  const [catalog, setCatalog] = useState([]);
  const [downloaded, setDownloaded] = useState({});
  const [activeModelId, setActiveModelId] = useState("");
  const [downloading, setDownloading] = useState({});
  const [loading, setLoading] = useState(true);
  const alive = useAlive();

  const refresh = useCallback(async () => {
    try {
      const [cat, down, active] = await Promise.all([getModelCatalog(), getDownloadedModels(), getActiveModel()]);
      if (!alive.current) return;
      setCatalog(cat ?? []);
      setDownloaded(Object.fromEntries((down ?? []).map((m) => [m.id, m])));
      setActiveModelId(active ?? "");
    } catch (e) {
      console.error("Failed to load models:", e);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useCoreEvent("model-download-progress", (payload) => {
    if (payload) setDownloading((d) => ({ ...d, [payload.modelId]: payload.progress }));
  });
  useCoreEvent("model-download-complete", (payload) => {
    if (!payload) return;
    setDownloading(({ [payload.modelId]: _, ...rest }) => rest);
    refresh();
  });
  useEffect(() => {
    refresh();
  }, [refresh]);

  // Resolves with the core's error text when the download failed (null otherwise), so a view can
  // show why.
  const download = useCallback(async (id) => {
    setDownloading((d) => ({ ...d, [id]: 0 }));
    try {
      await downloadModel(id);
      return null;
    } catch (e) {
      console.error("Download failed:", e);
      if (alive.current) setDownloading(({ [id]: _, ...rest }) => rest);
      return errorText(e);
    }
  }, []);

  const remove = useCallback(
    async (id) => {
      try {
        await deleteModel(id);
        await refresh();
      } catch (e) {
        console.error("Delete failed:", e);
      }
    },
    [refresh],
  );

  // Resolves with whether the core took the model.
  const activate = useCallback(async (id) => {
    try {
      await setActiveModel(id);
      if (alive.current) setActiveModelId(id);
      return true;
    } catch (e) {
      console.error("Activation failed:", e);
      return false;
    }
  }, []);

  return { catalog, downloaded, activeModelId, downloading, loading, download, remove, activate, refresh };
}

// One model's download as a view follows it: its progress (null while none runs) from the core's
// events, whoever started it, and a download function for the view's button. `isModel(modelId)`
// picks the events, `modelToDownload()` gives (or resolves with) the id the button downloads, and
// `onComplete` runs when a picked download has completed. Success is taken from the completion
// event; a failed command only clears the progress, so the button shows again.
export function useModelDownload({ isModel, modelToDownload, onComplete, failureNote = "Download failed:" }) {
  const alive = useAlive();
  const [progress, setProgress] = useState(null);

  useCoreEvent("model-download-progress", (payload) => {
    if (isModel(payload?.modelId)) setProgress(payload.progress);
  });
  useCoreEvent("model-download-complete", (payload) => {
    if (!isModel(payload?.modelId)) return;
    setProgress(null);
    onComplete();
  });

  const download = async () => {
    try {
      const modelId = await modelToDownload();
      setProgress(0);
      await downloadModel(modelId);
    } catch (e) {
      console.warn(failureNote, e);
      if (alive.current) setProgress(null);
    }
  };

  return { progress, download };
}
