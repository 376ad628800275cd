// The update state of the settings window: one check per page load, then install on request with
// progress, and a restart once installed. The shell's updater verifies the package's signature and
// installs only a newer version; every failure arrives here as its text.
import { useCallback, useEffect, useState } from "preact/hooks";
import { channel, invoke } from "../bridge.js";
import { errorText } from "../commands.js";

export function useUpdater() {
  const [update, setUpdate] = useState(null);
  const [checking, setChecking] = useState(true);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState(null);

  useEffect(() => {
    invoke("plugin:updater|check")
      .then((u) => setUpdate(u ?? null))
      .catch(() => {})
      .finally(() => setChecking(false));
  }, []);

  const install = useCallback(async () => {
    if (!update) return;
    setInstalling(true);
    setError(null);
    let total = 0;
    let received = 0;
    let progressChannel = null;
    try {
      progressChannel = await channel((message) => {
        if (message?.event === "Started") total = message.data?.contentLength ?? 0;
        else if (message?.event === "Progress") {
          received += message.data?.chunkLength ?? 0;
          if (total > 0) setProgress(Math.round((received / total) * 100));
        }
      });
      await invoke("plugin:updater|download_and_install", { rid: update.rid, onEvent: progressChannel.name });
      await invoke("plugin:process|restart");
    } catch (e) {
      setError(errorText(e));
      setInstalling(false);
    } finally {
      progressChannel?.close();
    }
  }, [update]);

  return { update, checking, installing, progress, error, install };
}
