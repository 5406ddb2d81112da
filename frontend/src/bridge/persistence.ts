// Local storage: preferences that follow each other across windows, tab
// recovery and remembered history. Storage that cannot be read gives the
// defaults; a failed write sets a flag and the page goes on from memory.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  type Attachment,
  type FormField,
  type HistoryEntry,
  type Request,
  type TabRecord,
  blankRequest,
  isDirty,
  tabTitle,
  toRequest,
} from "./models";

export const keys = {
  active: "vantrel.active",
  appearance: "vantrel.appearance",
  tabs: (space: string) => `vantrel.tabs.v1${space}`,
  history: (space: string) => `vantrel.history.${space}`,
  retention: (space: string) => `vantrel.retention.${space}`,
  collections: (space: string) => `vantrel.collections.${space}`,
  order: (space: string) => `vantrel.order.${space}`,
  sidebar: (space: string) => `vantrel.sidebar.${space}`,
  direction: (space: string) => `vantrel.direction.${space}`,
  width: (space: string) => `vantrel.width.${space}`,
  split: (space: string) => `vantrel.split.${space}`,
  defaults: (space: string) => `vantrel.defaults.${space}`,
  production: (space: string) => `vantrel.production.${space}`,
};

export function readText(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// True when the write went through.
export function writeText(key: string, value: string | null): boolean {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function readJSON<T>(key: string, fallback: T): T {
  const stored = readText(key);
  if (stored === null) return fallback;
  try {
    const value = JSON.parse(stored) as T | null;
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

// A value kept under `key`: written back after the first read and after
// every change, and read again when another window changes it.
export function usePersistedValue<T>(key: string, fallback: T): [T, (next: T | ((previous: T) => T)) => void, boolean] {
  const fallbackRef = useRef(fallback);
  const [value, setValue] = useState<T>(() => readJSON(key, fallback));
  const [failed, setFailed] = useState(false);
  // The text just taken from another window's change is not written back:
  // by the time it would be, that window may have stored a newer one.
  const received = useRef<string | null>(null);
  useLayoutEffect(() => {
    const text = JSON.stringify(value);
    const echo = text === received.current;
    received.current = null;
    if (!echo) setFailed(!writeText(key, text));
  }, [key, value]);
  useEffect(() => {
    const changed = (event: StorageEvent) => {
      if (event.key === key && event.newValue === readText(key)) {
        received.current = event.newValue;
        setValue(readJSON(key, fallbackRef.current));
      }
    };
    window.addEventListener("storage", changed);
    return () => window.removeEventListener("storage", changed);
  }, [key]);
  const set = useCallback((next: T | ((previous: T) => T)) => setValue(next as T), []);
  return [value, set, failed];
}

const SENSITIVE =
  /(authorization|cookie|api[-_]?key|access[-_]?key|token|secret|password|passwd|signature|credential|private[-_]?key|bearer\s)/i;
const USER_INFO = /\/\/[^/\s]+@/;

export function looksSensitive(request: Request): boolean {
  const joined = [
    request.Notes,
    request.URL,
    request.Body,
    request.Headers,
    JSON.stringify(request.Fields),
    JSON.stringify(request.Payload),
  ].join("\n");
  return SENSITIVE.test(joined) || USER_INFO.test(request.URL);
}

export interface Recovery {
  tabs: TabRecord[];
  active: number;
  recovery: boolean;
}

const fallbackRecovery = (recovery: boolean): Recovery => ({
  tabs: [newTab(1, blankRequest())],
  active: 1,
  recovery,
});

export function newTab(id: number, request: Request, privateTab = false): TabRecord {
  const { sentAt: _, ...clean } = request as Request & { sentAt?: number };
  const record = toRequest(clean);
  return {
    id,
    initial: record,
    original: record,
    environment: "",
    title: tabTitle(record),
    dirty: false,
    ...(privateTab ? { privateTab } : {}),
  };
}

const isStoredRequest = (value: unknown): boolean => {
  if (value === null || typeof value !== "object") return false;
  const r = value as Record<string, unknown>;
  return ["Name", "Method", "URL", "Headers", "Body"].every((field) => typeof r[field] === "string");
};

// A chosen file is known to the program run that chose it only: a restored
// draft names its files, and the user chooses them again ("· Reselect").
function withoutChosenFiles(request: Request): Request {
  const payload = request.Payload;
  if (payload === null) return request;
  const named = (file: Attachment | null): Attachment | null => (file === null ? null : { ...file, ID: "", Size: 0 });
  const rows = (fields: FormField[]): FormField[] => fields.map((field) => ({ ...field, File: named(field.File) }));
  return {
    ...request,
    Payload: {
      ...payload,
      Binary: named(payload.Binary),
      Form: rows(payload.Form),
      Multipart: rows(payload.Multipart),
    },
  };
}

export function readRecovery(stored: string | null): Recovery {
  if (stored === "off") return fallbackRecovery(false);
  if (stored === null) return fallbackRecovery(true);
  try {
    const parsed = JSON.parse(stored) as { tabs?: unknown; index?: unknown };
    if (!Array.isArray(parsed?.tabs) || parsed.tabs.length === 0) return fallbackRecovery(true);
    const valid = parsed.tabs.every(
      (tab: Record<string, unknown> | null) =>
        tab !== null &&
        typeof tab === "object" &&
        isStoredRequest(tab.initial) &&
        isStoredRequest(tab.original) &&
        typeof tab.environment === "string",
    );
    if (!valid) return fallbackRecovery(true);
    const tabs = parsed.tabs.map((tab: Record<string, unknown>, at: number): TabRecord => {
      const initial = withoutChosenFiles(toRequest(tab.initial));
      const original = withoutChosenFiles(toRequest(tab.original));
      return {
        id: at + 1,
        initial,
        original,
        environment: tab.environment as string,
        title: tabTitle(initial),
        dirty: isDirty(initial, original),
      };
    });
    const index = typeof parsed.index === "number" ? parsed.index : -1;
    return { tabs, active: tabs[index]?.id ?? 1, recovery: true };
  } catch {
    return fallbackRecovery(true);
  }
}

export function recoveryText(tabs: TabRecord[], active: number, recovery: boolean): string {
  if (!recovery) return "off";
  const kept = tabs.filter((tab) => !tab.privateTab && !looksSensitive(tab.initial) && !looksSensitive(tab.original));
  return JSON.stringify({
    tabs: kept.map(({ initial, original, environment }) => ({ initial, original, environment })),
    index: kept.findIndex((tab) => tab.id === active),
  });
}

export const DAY_MS = 86_400_000;
export const RETENTION_PASS_MS = 3_600_000;

export function withinRetention(entries: HistoryEntry[], days: number, now = Date.now()): HistoryEntry[] {
  return entries.filter((entry) => entry.sentAt > 0 && entry.sentAt > now - days * DAY_MS);
}

// null: not remembering.
export function readHistory(stored: string | null, days: number, now = Date.now()): HistoryEntry[] | null {
  if (stored === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  const entries = parsed
    .filter((item) => typeof item?.URL === "string" && typeof item?.Method === "string")
    .map((item): HistoryEntry => ({
      ...toRequest({ URL: item.URL, Method: item.Method }),
      sentAt: typeof item.sentAt === "number" ? item.sentAt : now,
    }));
  return withinRetention(entries, days, now);
}

// The stored list, or null to remove the key.
export function historyText(entries: HistoryEntry[] | null, days: number, now = Date.now()): string | null {
  if (entries === null) return null;
  const kept = withinRetention(entries, days, now)
    .filter((entry) => !looksSensitive(entry))
    .slice(0, 30)
    .map((entry) => ({ URL: entry.URL.split(/[?#]/, 1)[0], Method: entry.Method, sentAt: entry.sentAt }));
  return JSON.stringify(kept);
}
