// What a space keeps in local storage while it runs: tab recovery, written
// once typing pauses and at once when the page goes away, and history
// within its retention.
import { useEffect, useState } from "react";
import { RETENTION_PASS_MS, historyText, keys, recoveryText, withinRetention, writeText } from "../bridge";
import { temporaryWindow } from "../shared";
import { changeHistory, recoveryRecords, useSpace, useStore } from "../tabs";

// Recovery and the credentials note wait for a pause in typing.
export const RECOVERY_DELAY_MS = 250;

type StoreState = ReturnType<typeof useStore.getState>;

// Recovery keeps the tabs' order, drafts, originals and environments.
function recoveryChanged(space: string, now: StoreState, before: StoreState): boolean {
  const state = now.spaces[space];
  if (state !== before.spaces[space]) return true;
  return state.tabs.some((id) => {
    const [tab, was] = [now.tabs[id], before.tabs[id]];
    return tab.draft !== was?.draft || tab.original !== was.original || tab.environment !== was.environment;
  });
}

// True once a recovery write has failed, until one goes through.
export function useRecoveryWrites(space: string): boolean {
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (temporaryWindow) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const write = () => {
      clearTimeout(timer);
      const records = recoveryRecords(space);
      if (records)
        setFailed(!writeText(keys.tabs(space), recoveryText(records.tabs, records.active, records.recovery)));
    };
    const later = () => {
      clearTimeout(timer);
      timer = setTimeout(write, RECOVERY_DELAY_MS);
    };
    later();
    const unsubscribe = useStore.subscribe((now, before) => {
      if (recoveryChanged(space, now, before)) later();
    });
    window.addEventListener("pagehide", write);
    return () => {
      unsubscribe();
      clearTimeout(timer);
      window.removeEventListener("pagehide", write);
    };
  }, [space]);
  return failed;
}

// Retention runs on reading, on change, hourly and before every write.
// True after a write that failed.
export function useHistoryKeeping(space: string, retention: number): boolean {
  const [failed, setFailed] = useState(false);
  const history = useSpace(space, (state) => state.history);
  const remember = useSpace(space, (state) => state.remember);
  useEffect(() => {
    const filter = () => changeHistory(space, (entries) => withinRetention(entries, retention));
    filter();
    const pass = setInterval(filter, RETENTION_PASS_MS);
    return () => clearInterval(pass);
  }, [space, retention]);
  useEffect(() => {
    if (!temporaryWindow) setFailed(!writeText(keys.history(space), historyText(remember ? history : null, retention)));
  }, [space, history, remember, retention]);
  return failed;
}
