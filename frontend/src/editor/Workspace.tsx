// One tab's request workspace: top bar, address bar, the request sections
// and the response, with the send flow and the save dialogs.
import { Bookmark, Braces, Search, Send, Square, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { type Service, errorText } from "../bridge/bridge";
import {
  type Authentication,
  type Environment,
  type Request,
  type Result,
  type TabRecord,
  blankRequest,
  defaultAuthentication,
} from "../bridge/models";
import { Divider, type Layout, stackedHeight } from "../frame/Divider";
import { isMac, keyHint } from "../frame/platform";
import type { Pin } from "../response/CompareView";
import { FilterView } from "../response/FilterView";
import { Viewer } from "../response/Viewer";
import { type View, offeredViews, viewAfterSend } from "../response/views";
import { BodySection } from "./Body";
import type { CodeEditorHandle } from "./CodeEditor";
import { prettyJSON } from "./prettyJSON";
import {
  METHODS,
  SCHEMA_QUERY,
  SECTIONS,
  type Section,
  authenticationToSend,
  collectionOf,
  effectiveEnvironment,
  isProduction,
  isUnsaved,
  marks,
  needsConfirmation,
  normalisedPath,
  sourceLabel,
  timeoutAllowed,
  urlCompletions,
} from "./request";
import { PATH_DIALOGS, type DialogKey, RequestDialog } from "./RequestDialog";
import { BODY_TYPES, bodyType, hasBodyContent, payloadOf, textMode, withBodyType } from "./rows";
import { HeadersSection, ParamsSection } from "./Rows";
import { AuthSection, OptionsSection, PreviewSection } from "./Sections";
import "./editor.css";

export interface TabReport {
  initial: Request;
  original: Request;
  environment: string;
  dirty: boolean;
}

export interface Panels {
  layout: Layout;
  setLayout: (layout: Layout) => void;
  split: number;
  setSplit: (value: number) => void;
  width: number;
  setWidth: (value: number) => void;
  windowHeight: number;
}

interface Props {
  service: Service;
  tab: TabRecord;
  shown: boolean;
  // The active tab of the visible space with no window dialog open.
  listening: boolean;
  library: Request[];
  setLibrary: (library: Request[]) => void;
  defaults: string;
  production: string[];
  panels: Panels;
  onReport: (report: TabReport) => void;
  onOpen: (request: Request, privateTab?: boolean) => void;
  onClose: () => void;
  onClearTabs: () => string | null;
  onSending: (sending: boolean) => void;
  onHistory: (request: Request) => void;
  onDeleted: (request: Request) => void;
}

const startsTouched = (request: Request) =>
  request.Name !== "" || request.Method !== "GET" || request.Body !== "" || request.Payload !== null;

const sameValues = (a: Record<string, string>, b: Record<string, string>) => JSON.stringify(a) === JSON.stringify(b);

export function Workspace(props: Props) {
  const { service, tab, shown, listening, library, panels } = props;
  const privateTab = tab.privateTab === true;
  const [draft, setDraft] = useState(tab.initial);
  const [original, setOriginal] = useState(tab.original);
  const [environment, setEnvironment] = useState(tab.environment);
  const [environments, setEnvironments] = useState<Environment[]>([]);
  const [authentication, setAuthentication] = useState<Authentication>(defaultAuthentication);
  const [authNotice, setAuthNotice] = useState("");
  const [section, setSection] = useState<Section>("Body");
  const [secrets, setSecrets] = useState(false);
  const [methodTouched, setMethodTouched] = useState(() => startsTouched(tab.initial));
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<Result | null>(null);
  const [view, setView] = useState<View>("Pretty");
  const [pin, setPin] = useState<Pin | null>(null);
  const [source, setSource] = useState("");
  const [error, setError] = useState("");
  const [dialog, setDialog] = useState<DialogKey | null>(null);
  const [dialogText, setDialogText] = useState("");
  const pending = useRef<AbortController | null>(null);
  const urlField = useRef<HTMLInputElement>(null);
  const environmentSelect = useRef<HTMLSelectElement>(null);
  const bodyEditor = useRef<CodeEditorHandle>(null);
  const requestPanel = useRef<HTMLElement>(null);
  const panelsBox = useRef<HTMLDivElement>(null);

  const effective = useMemo(
    () => effectiveEnvironment(environments, environment, props.defaults),
    [environments, environment, props.defaults],
  );
  const resolved = effective.Name === environment;
  const production = isProduction(environment, props.production);
  const unsaved = isUnsaved(draft, original, authentication);
  const collection = collectionOf(draft.Name);

  const release = (id: string) => {
    // A release that fails only keeps the held body until the program ends.
    if (id !== "") service.ReleaseResponse(id).catch(() => undefined);
  };

  const report = useRef(props.onReport);
  report.current = props.onReport;
  useEffect(() => {
    report.current({ initial: draft, original, environment, dirty: unsaved });
  }, [draft, original, environment, unsaved]);

  const reloadLibrary = () =>
    service.Library().then(props.setLibrary, (failure) => setError(errorText(failure)));
  const reloadEnvironments = () =>
    service.Environments().then(
      (list) => {
        const next = effectiveEnvironment(list, environment, props.defaults);
        if (environment !== "" && !sameValues(next.Values, effective.Values)) resetAuthentication();
        setEnvironments(list);
      },
      (failure) => setError(errorText(failure)),
    );

  useEffect(() => {
    reloadLibrary();
    if (shown) urlField.current?.focus();
    return () => {
      pending.current?.abort();
      pending.current = null;
    };
  }, []);
  useEffect(() => {
    if (shown) reloadEnvironments();
  }, [shown]);

  // Vault values reach a send only while nothing they were enabled for has changed.
  const effectiveValues = JSON.stringify(effective.Values);
  useEffect(() => setSecrets(false), [draft.URL, draft.Headers, environment, effectiveValues]);

  // The library may show this request under another name after a move.
  useEffect(() => {
    if (draft.ID === "") return;
    const saved = library.find((request) => request.ID === draft.ID);
    if (saved === undefined || saved.Name === draft.Name) return;
    if (authentication.Mode === "inherit" && collectionOf(saved.Name) !== collectionOf(draft.Name)) {
      resetAuthentication();
    }
    setDraft((current) => ({ ...current, Name: saved.Name }));
    setOriginal((current) => ({ ...current, Name: saved.Name }));
  }, [library]);

  // A replaced or dropped result gives its download back.
  useEffect(() => () => release(result?.DownloadID ?? ""), [result]);

  function resetAuthentication() {
    setAuthentication(defaultAuthentication());
    setAuthNotice("");
  }
  const selectEnvironment = (name: string) => {
    setEnvironment(name);
    resetAuthentication();
  };
  const editURL = (url: string) => {
    setDraft((current) => ({ ...current, URL: url }));
    selectEnvironment(environment);
  };
  const editRequest = (next: Request) => {
    if (next.URL !== draft.URL) selectEnvironment(environment);
    setDraft(next);
  };
  const editBody = (next: Request) => {
    if (hasBodyContent(next) && next.Method === "GET" && !methodTouched) {
      setMethodTouched(true);
      next = { ...next, Method: "POST" };
    }
    setDraft(next);
  };

  const openDialog = (key: DialogKey, text = dialogText) => {
    setDialogText(text);
    setDialog(key);
  };

  function send(schema = false, confirmed = false) {
    if (pending.current !== null) return;
    if (production && !confirmed && needsConfirmation(draft.Method, schema)) {
      openDialog(schema ? "Confirm schema" : "Confirm send");
      return;
    }
    if (!resolved) {
      setError("Reselect the environment before sending");
      return;
    }
    if (!timeoutAllowed(draft.TimeoutSeconds)) {
      if (panels.layout === "focus") panels.setLayout("stacked");
      setSection("Options");
      setError("Choose a whole number from 1 to 3600 seconds.");
      return;
    }
    setError("");
    if (!schema) {
      setResult(null);
      setView("Pretty");
    }
    setSending(true);
    props.onSending(true);
    const request: Request = schema
      ? {
          ...draft,
          Method: "POST",
          FollowRedirects: false,
          Payload: { ...payloadOf(draft), Mode: "graphql", Query: SCHEMA_QUERY, Operation: "VantrelSchema", Variables: "" },
        }
      : draft;
    const auth = authenticationToSend(authentication);
    const call = secrets
      ? service.ExecuteWithVault(request, effective, auth)
      : service.Execute(request, effective, auth);
    const controller = new AbortController();
    pending.current = controller;
    const mine = () => pending.current === controller;
    call(controller.signal)
      .then(
        (answer) => {
          if (!mine() || schema) {
            release(answer.DownloadID);
            return;
          }
          setSource(sourceLabel(environment, request));
          setResult(answer);
          setView(viewAfterSend(answer, pin !== null));
          if (!privateTab) props.onHistory(request);
        },
        (failure) => mine() && setError(errorText(failure)),
      )
      .finally(() => {
        if (!mine()) return;
        pending.current = null;
        setSending(false);
        props.onSending(false);
      });
  }

  function cancel() {
    const controller = pending.current;
    if (controller === null) return;
    pending.current = null;
    controller.abort();
    setSending(false);
    props.onSending(false);
    setError("Request cancelled");
  }

  function close() {
    if (unsaved) openDialog("Discard");
    else props.onClose();
  }

  const path = normalisedPath(dialogText);
  const taken = library.some((request) => request.Name === path);

  async function submitDialog(key: DialogKey) {
    if (key === "Discard") return props.onClose();
    if (key === "Confirm send" || key === "Confirm schema") {
      setDialog(null);
      return send(key === "Confirm schema", true);
    }
    try {
      switch (key) {
        case "Move":
          await service.MoveRequest(draft.ID, path);
          break;
        case "Duplicate":
          if (taken) throw new Error("Choose an unused path");
          props.onOpen(await service.Save({ ...draft, ID: "", Name: path }));
          break;
        case "Save": {
          const saved = await service.Save({ ...draft, Name: path });
          setDraft(saved);
          setOriginal(saved);
          break;
        }
        case "Delete": {
          const record = library.find((request) => request.Name === dialogText);
          await service.Delete(dialogText);
          if (record) props.onDeleted(record);
          if (draft.Name === dialogText) {
            setDraft((current) => ({ ...current, ID: "", Name: "" }));
            setOriginal(blankRequest());
          }
          break;
        }
        case "Clear tabs": {
          const failure = props.onClearTabs();
          if (failure) throw new Error(failure);
          return;
        }
        case "Store":
          await service.StoreToken(draft.URL, effective, authentication.Secret);
          setAuthentication({ Mode: "keychain", Name: "", Secret: "" });
          setAuthNotice("Saved to Keychain");
          break;
        case "Forget":
          await service.ForgetToken(draft.URL, effective);
          setAuthentication(defaultAuthentication());
          setAuthNotice("Token removed");
          break;
      }
    } catch (failure) {
      if (key === "Store" || key === "Forget") setAuthNotice(errorText(failure));
      else setError(errorText(failure));
    } finally {
      setDialog(null);
    }
    await reloadLibrary();
  }

  const save = () => {
    if (!sending && !privateTab) openDialog("Save", draft.Name);
  };
  const duplicate = () => {
    if (!sending && !privateTab) openDialog("Duplicate", `${draft.Name || "Request"} copy`);
  };

  // The latest handlers for the window's key and focus listeners.
  const filter = () => {
    if (result && offeredViews(result, pin !== null).includes("Filter")) setView("Filter");
  };
  const now = { send, cancel, close, save, duplicate, filter, dialog, sending, reloadEnvironments, reloadLibrary };
  const latest = useRef(now);
  latest.current = now;
  useEffect(() => {
    if (!listening) return;
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      if (event.key === "Escape") {
        if (now.dialog !== null) setDialog(null);
        else if (now.sending) now.cancel();
        else return;
        event.preventDefault();
        return;
      }
      if (!(isMac ? event.metaKey : event.ctrlKey) || now.dialog !== null) return;
      const key = event.key.toLowerCase();
      if (key === "enter") now.send();
      else if (key === "s" && !event.shiftKey) now.save();
      else if (key === "d" && event.shiftKey) now.duplicate();
      else if (key === "f" && event.shiftKey) {
        // Inside the preview the same keys filter the preview's body.
        if ((event.target as Element | null)?.closest?.(".preview")) return;
        now.filter();
      }
      else if (key === "e" && event.shiftKey) environmentSelect.current?.focus();
      else if (key === "l" && !event.shiftKey) urlField.current?.select();
      else if (key === "w" && !event.shiftKey) now.close();
      else if ((key === "t" || key === "n") && !now.sending) props.onOpen(blankRequest(), event.shiftKey || privateTab);
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    const onFocus = () => {
      latest.current.reloadEnvironments();
      latest.current.reloadLibrary();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("focus", onFocus);
    };
  }, [listening]);

  const completions = urlCompletions(draft.URL, effective.Values);
  const sectionMarks = marks(draft, authentication);
  const payload = payloadOf(draft);
  const canSearch = textMode(draft) && draft.Body !== "";
  const canFormat = canSearch && (payload.Format === "" || payload.Format === "json");

  const dialogLabels = (key: DialogKey): [string, string] => {
    const titles: Record<DialogKey, [string, string]> = {
      Save: ["Save request", taken ? "Replace" : "Save"],
      Move: ["Move or rename saved request", "Move"],
      Duplicate: ["Duplicate request", "Duplicate"],
      Discard: ["Discard unsaved changes?", "Discard"],
      Delete: [`Delete ${dialogText}?`, "Delete"],
      "Clear tabs": ["Close all tabs and discard unsaved changes in this space?", "Clear tabs"],
      "Confirm send": [`Send ${draft.Method} to production environment ${environment}?`, "Send once"],
      "Confirm schema": [`Send schema POST to production environment ${environment}?`, "Send once"],
      Store: ["Save or replace this origin’s Keychain token?", "Store"],
      Forget: ["Remove this origin’s Keychain token?", "Forget"],
    };
    return titles[key];
  };
  const [dialogTitle, dialogPrimary] = dialog === null ? ["", ""] : dialogLabels(dialog);

  const sectionEditor = () => {
    switch (section) {
      case "Params":
        return <ParamsSection request={draft} onChange={editRequest} />;
      case "Headers":
        return <HeadersSection request={draft} onChange={editRequest} />;
      case "Auth":
        return (
          <AuthSection
            authentication={authentication}
            onChange={(next) => {
              setAuthentication(next);
              if (next.Mode !== authentication.Mode) setAuthNotice("");
            }}
            notice={authNotice}
            collection={collection}
            resolved={resolved}
            draft={draft}
            environment={effective}
            service={service}
            onStore={() => openDialog("Store")}
            onForget={() => openDialog("Forget")}
          />
        );
      case "Options":
        return <OptionsSection draft={draft} onChange={setDraft} sending={sending} />;
      case "Preview":
        return (
          <PreviewSection
            draft={draft}
            environment={effective}
            authentication={authentication}
            resolved={resolved}
            service={service}
            filterView={(head, body) => <FilterView headers={head} body={body} />}
          />
        );
      default:
        return (
          <BodySection
            request={draft}
            onChange={editBody}
            chooseFile={() => service.ChooseFile()}
            variables={effective.Values}
            editor={bodyEditor}
          />
        );
    }
  };

  const { layout } = panels;
  return (
    <main className="main-column" hidden={!shown}>
      <div className="top-bar">
        <span className="top-title">{draft.Name || "Untitled request"}</span>
        {unsaved && <span className="unsaved" title="Unsaved changes" aria-label="Unsaved changes" />}
        <select
          ref={environmentSelect}
          className={production ? "environment production" : "environment"}
          aria-label="Environment"
          title={production ? "Production · writes require confirmation" : "Environment"}
          disabled={sending}
          value={environment}
          onChange={(e) => selectEnvironment(e.target.value)}
        >
          <option value="">No environment</option>
          {!resolved && environment !== "" && <option value={environment}>{environment}</option>}
          {environments.map((item) => (
            <option key={item.Name} value={item.Name}>
              {isProduction(item.Name, props.production) ? `● ${item.Name}` : item.Name}
            </option>
          ))}
        </select>
        <select
          aria-label="Request actions"
          disabled={sending || privateTab}
          value=""
          onChange={(e) => {
            const action = e.target.value;
            if (action === "Move") openDialog("Move", draft.Name);
            else if (action === "Duplicate") duplicate();
            else if (action === "Clear tabs") openDialog("Clear tabs", draft.Name);
          }}
        >
          <option value="" disabled>
            Actions
          </option>
          <option value="Move" disabled={draft.ID === ""}>
            Move or rename
          </option>
          <option value="Duplicate">Duplicate</option>
          <option value="Clear tabs">Clear all tabs…</option>
        </select>
        <button className="text-button" disabled={sending || privateTab} onClick={save}>
          <Bookmark size={14} aria-hidden /> Save
        </button>
        <button className="icon-button" title="Close tab" aria-label="Close tab" disabled={sending} onClick={close}>
          <X size={15} aria-hidden />
        </button>
      </div>
      <div className="address-bar">
        <input
          className="method code"
          aria-label="Method"
          list="request-methods"
          spellCheck={false}
          value={draft.Method}
          onChange={(e) => {
            setMethodTouched(true);
            setDraft({ ...draft, Method: e.target.value });
          }}
        />
        <datalist id="request-methods">
          {METHODS.map((method) => (
            <option key={method} value={method} />
          ))}
        </datalist>
        <div className="url-field">
          <input
            ref={urlField}
            className="code"
            aria-label="Request URL"
            placeholder="https://api.example.com/v1/users"
            spellCheck={false}
            autoComplete="off"
            value={draft.URL}
            onChange={(e) => editURL(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Tab" && completions.length === 1) {
                e.preventDefault();
                editURL(completions[0]);
              } else if (e.key === "Enter" && !(isMac ? e.metaKey : e.ctrlKey) && completions.length === 0) {
                e.preventDefault();
                send();
              }
            }}
          />
          {completions.length > 0 && (
            <ul className="completions" role="listbox" aria-label="Variables">
              {completions.map((completion) => (
                <li
                  key={completion}
                  role="option"
                  aria-selected={false}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    editURL(completion);
                  }}
                >
                  {completion}
                </li>
              ))}
            </ul>
          )}
        </div>
        {sending ? (
          <button className="primary" onClick={cancel}>
            <Square size={13} aria-hidden /> Cancel
          </button>
        ) : (
          <button className="primary" onClick={() => send()} title={keyHint("⌘↵")}>
            <Send size={13} aria-hidden /> Send <kbd aria-hidden>{keyHint("⌘↵")}</kbd>
          </button>
        )}
      </div>
      <div className={`panels panels-${layout}`} ref={panelsBox}>
        {layout !== "focus" && (
          <section
            className="request-panel"
            ref={requestPanel}
            style={
              layout === "stacked"
                ? { height: stackedHeight(panels.split, panels.windowHeight) }
                : { width: `${panels.width}%` }
            }
          >
            <div className="section-row" aria-label="Request sections">
              {SECTIONS.map((name) => (
                <button
                  key={name}
                  className="section-button"
                  aria-pressed={section === name}
                  data-marked={sectionMarks.has(name)}
                  onClick={() => setSection(name)}
                >
                  {name}
                  {sectionMarks.has(name) && <span className="mark" aria-hidden />}
                </button>
              ))}
              <span className="section-tools">
                {section === "Headers" && (
                  <label className="check">
                    <input type="checkbox" checked={secrets} onChange={(e) => setSecrets(e.target.checked)} />
                    Enable secrets
                  </label>
                )}
                {section === "Body" && (
                  <>
                    <select aria-label="Body type" value={bodyType(draft)} onChange={(e) => editBody(withBodyType(draft, e.target.value))}>
                      {BODY_TYPES.map(([value, label]) => (
                        <option key={value} value={value}>
                          {label}
                        </option>
                      ))}
                    </select>
                    {canSearch && (
                      <button className="icon-button" title={`Find and replace (${keyHint("⌘F")})`} aria-label="Find and replace" onClick={() => bodyEditor.current?.openSearch()}>
                        <Search size={14} aria-hidden />
                      </button>
                    )}
                    {canFormat && (
                      <button className="text-button" disabled={sending} onClick={() => setDraft({ ...draft, Body: prettyJSON(draft.Body) })}>
                        <Braces size={14} aria-hidden /> Format
                      </button>
                    )}
                  </>
                )}
              </span>
            </div>
            <div className="section-area">{sectionEditor()}</div>
          </section>
        )}
        {layout !== "focus" && (
          <Divider
            layout={layout}
            value={layout === "stacked" ? panels.split : panels.width}
            onChange={layout === "stacked" ? panels.setSplit : panels.setWidth}
            measure={layout === "stacked" ? requestPanel : panelsBox}
          />
        )}
        <section className="response-panel">
          <Viewer
            result={result}
            source={source}
            error={error}
            sending={sending}
            view={view}
            setView={setView}
            pin={pin}
            setPin={setPin}
            download={(id) => service.Download(id)}
            onError={setError}
            openLink={(url) => props.onOpen({ ...blankRequest(), URL: url })}
          />
        </section>
      </div>
      {dialog !== null && (
        <RequestDialog
          title={dialogTitle}
          primary={dialogPrimary}
          withPath={PATH_DIALOGS.has(dialog)}
          text={dialogText}
          onText={setDialogText}
          disabled={PATH_DIALOGS.has(dialog) && (path === "" || (dialog !== "Save" && taken))}
          onCancel={() => setDialog(null)}
          onSubmit={() => void submitDialog(dialog)}
        />
      )}
    </main>
  );
}
