// The model state: one page-side copy of the catalog, the downloaded models, the active speech
// model and the downloads in progress, kept current by the core's download events. Every view that
// needs it creates its own instance; each one follows every download, whoever started it.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  deleteModel,
  downloadModel,
  getActiveModel,
  getDownloadedModels,
  getModelCatalog,
  listenEvent,
  setActiveModel,
} from "../shared.jsx";

export function useModelState() {
  const [catalog, setCatalog] = useState([]);
  const [downloaded, setDownloaded] = useState({});
  const [activeModelId, setActiveModelId] = useState("");
  const [downloading, setDownloading] = useState({});
  const [loading, setLoading] = useState(true);
  const alive = useRef(true);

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

  useEffect(() => {
    alive.current = true;
    const unlisten = [
      listenEvent("model-download-progress", ({ payload }) => {
        if (!alive.current || !payload) return;
        setDownloading((d) => ({ ...d, [payload.modelId]: payload.progress }));
      }),
      listenEvent("model-download-complete", ({ payload }) => {
        if (!alive.current || !payload) return;
        setDownloading(({ [payload.modelId]: _, ...rest }) => rest);
        refresh();
      }),
    ];
    refresh();
    return () => {
      alive.current = false;
      for (const u of unlisten) u.then((f) => f()).catch(() => {});
    };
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
      return typeof e === "string" ? e : String(e?.message ?? e);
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
