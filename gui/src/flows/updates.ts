// Application updates: the offer at start, the manual check, the download and the installer.
import { useCallback, useEffect, useRef } from "react";
import { commands, listen, type UpdateInfo } from "../bridge";
import type { AppDispatch } from "../state/appState";

const CHECK_TEXT_MS = 4000;

export function useUpdates(dispatch: AppDispatch) {
  const intentDownloadRunning = useRef(false);
  const checkTextTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const download = useCallback(async () => {
    dispatch({ type: "set", patch: { updatePercent: 0, updateDownloading: true } });
    try {
      await commands.downloadUpdate();
      dispatch({ type: "set", patch: { updateDownloaded: true } });
    } catch (e) {
      dispatch({ type: "set", patch: { errorText: String(e) } });
    } finally {
      dispatch({ type: "set", patch: { updateDownloading: false, updatePercent: -1 } });
    }
  }, [dispatch]);

  // The shell asks for a download (its own menu): one download at a time.
  const runIntent = useCallback(async () => {
    let wanted = false;
    try {
      wanted = await commands.takeUpdateIntent();
    } catch {
      return;
    }
    if (wanted !== true || intentDownloadRunning.current) return;
    let info: UpdateInfo | null;
    try {
      info = await commands.checkUpdate();
    } catch {
      return;
    }
    // Checked again: a second event may have started its download while this one asked.
    if (!info || intentDownloadRunning.current) return;
    dispatch({ type: "set", patch: { offeredUpdate: info } });
    intentDownloadRunning.current = true;
    try {
      await download();
    } finally {
      intentDownloadRunning.current = false;
    }
  }, [dispatch, download]);

  const install = useCallback(async () => {
    dispatch({ type: "set", patch: { updateInstalling: true } });
    try {
      await commands.runInstaller();
    } catch (e) {
      dispatch({ type: "set", patch: { updateInstalling: false, errorText: String(e) } });
    }
  }, [dispatch]);

  const check = useCallback(async () => {
    clearTimeout(checkTextTimer.current);
    dispatch({ type: "set", patch: { updateCheckText: "Denetleniyor…" } });
    try {
      const info = await commands.checkUpdate();
      if (info) {
        dispatch({ type: "set", patch: { offeredUpdate: info, updateCheckText: "" } });
      } else {
        dispatch({ type: "set", patch: { updateCheckText: "En güncel sürümdesiniz." } });
        checkTextTimer.current = setTimeout(
          () => dispatch({ type: "set", patch: { updateCheckText: "" } }),
          CHECK_TEXT_MS,
        );
      }
    } catch (e) {
      dispatch({ type: "set", patch: { updateCheckText: "", errorText: String(e) } });
    }
  }, [dispatch]);

  useEffect(() => {
    let alive = true;
    const offs = [
      listen("update-progress", (u) =>
        dispatch({ type: "updateProgress", downloaded: u?.downloaded, total: u?.total }),
      ),
      listen("update-intent", () => void runIntent()),
    ];
    commands
      .checkUpdate()
      .then(
        (info) => {
          if (alive && info) dispatch({ type: "set", patch: { offeredUpdate: info } });
        },
        () => {},
      )
      .then(() => {
        if (alive) void runIntent();
      });
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
  }, [dispatch, runIntent]);

  return { download, install, check };
}
