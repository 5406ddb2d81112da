// The response panel: status bar, the views a result offers and the chosen one.
import { ArrowUpRight, Check, Copy, Download, Pin as PinIcon, Search, Send } from "lucide-react";
import { type ComponentProps, Suspense, lazy, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge";
import type { Result } from "../bridge";
import { CodeEditor, type CodeEditorHandle } from "../shared";
import { useDarkTheme } from "../shared";
import { keyHint } from "../shared";
import type { Pin } from "./CompareView";
import { ChecksView } from "./ChecksView";
import { EventsView, type ReadEvents } from "./EventsView";
import { type Arriving, LiveEvents } from "./LiveEvents";
import { type SocketActions, type SocketLog, SocketView } from "./SocketView";
import { FilterView } from "./FilterView";
import { answeredVersion } from "./stats";
import { StatsView } from "./StatsView";
import { TreeView } from "./TreeView";
import { type WholeBodyHandle, type WholeBodySource, WholeBodyView } from "./WholeBodyView";
import { type View, copyText, isErrorStatus, offeredViews, plural, prettyFormat, shownText, sizeText } from "./views";

const COPIED_MS = 1300;

// The merge view is loaded when a comparison is first shown.
const CompareView = lazy(() => import("./CompareView").then((module) => ({ default: module.CompareView })));
const Comparison = (props: ComponentProps<typeof CompareView>) => (
  <Suspense fallback={null}>
    <CompareView {...props} />
  </Suspense>
);

// A fixed prologue: nothing in the preview may run or load.
export function htmlDocument(html: string, dark: boolean): string {
  const policy = "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
  const style =
    `:root{color-scheme:${dark ? "dark" : "light"}}` +
    `body{font:15px/1.55 system-ui,sans-serif;overflow-wrap:anywhere;margin:16px 24px;color:${dark ? "#e5e7ef" : "#212737"}}` +
    "pre{white-space:pre-wrap}table{border-collapse:collapse}" +
    "td,th{padding:5px 10px;border:1px solid rgb(128 128 128 / 50%)}";
  return `<!doctype html><meta http-equiv="Content-Security-Policy" content="${policy}"><style>${style}</style>${html}`;
}

interface Props {
  result: Result | null;
  source: string;
  error: string;
  sending: boolean;
  view: View;
  setView: (view: View) => void;
  pin: Pin | null;
  setPin: (pin: Pin | null) => void;
  download: (id: string) => Promise<boolean>;
  // Reads a truncated body whole from the held response.
  whole: WholeBodySource;
  onError: (message: string) => void;
  openLink: (url: string) => void;
  // A hidden tab's viewer keeps the result only, not a printed copy.
  shown: boolean;
  // Reads the events of a held event stream.
  readEvents?: ReadEvents;
  // The events of the answer's stream while it arrives, and its stop.
  live?: Arriving;
  onStopStream?: () => void;
  // A WebSocket's log, while it is open and after, and what sends into it.
  socket?: SocketLog;
  socketActions?: SocketActions;
  // Keeps a captured value in the tab's environment.
  keepCapture?: (name: string, value: string) => Promise<void>;
  // Session cookies are on, and the way to turn them off.
  cookies?: boolean;
  onCookiesOff?: () => void;
}

function DownloadButton({ result, download, onError }: Pick<Props, "download" | "onError"> & { result: Result }) {
  const [state, setState] = useState<"idle" | "saving" | "saved">("idle");
  const press = () => {
    setState("saving");
    onError("");
    download(result.DownloadID).then(
      (saved) => setState(saved ? "saved" : "idle"),
      (failure) => {
        onError(errorText(failure));
        setState("idle");
      },
    );
  };
  return (
    <button
      className="text-button"
      title={`Save full response as ${result.Filename}`}
      disabled={state === "saving"}
      onClick={press}
    >
      {state === "saved" ? <Check size={14} aria-hidden /> : <Download size={14} aria-hidden />}
      {state === "saving" ? " Saving…" : state === "saved" ? " Saved" : " Download"}
    </button>
  );
}

type StatusProps = Pick<
  Props,
  "source" | "pin" | "setPin" | "setView" | "download" | "onError" | "cookies" | "onCookiesOff"
> & {
  result: Result;
  readable: boolean;
};

const failedChecks = (result: Result) => result.Checks.filter((check) => !check.Passed).length;

function StatusBar(props: StatusProps) {
  const { result, source, pin, setPin, setView, readable, download, onError } = props;
  return (
    <div className="status-bar" title={source}>
      <span>Response</span>
      {props.cookies && (
        <button className="text-button" title="Disable session cookies for this tab" onClick={props.onCookiesOff}>
          Cookies on
        </button>
      )}
      {result.DownloadID !== "" && (
        <DownloadButton key={result.DownloadID} result={result} download={download} onError={onError} />
      )}
      {pin ? (
        <button
          className="text-button"
          onClick={() => {
            setPin(null);
            setView("Pretty");
          }}
        >
          Unpin
        </button>
      ) : (
        readable && (
          <button className="text-button" onClick={() => setPin({ result, source })}>
            <PinIcon size={14} aria-hidden /> Pin response
          </button>
        )
      )}
      <strong className={isErrorStatus(result.Status) ? "status-code error" : "status-code"}>{result.Status}</strong>
      {result.GraphErrors > 0 && <span className="error">{plural(result.GraphErrors, "GraphQL error")}</span>}
      {failedChecks(result) > 0 && (
        <button className="text-button error" onClick={() => setView("Checks")}>
          {plural(failedChecks(result), "check")} failed
        </button>
      )}
      <span>{result.Millis} ms</span>
      <span>{sizeText(result)}</span>
      {answeredVersion(result) && <span>{answeredVersion(result)}</span>}
    </div>
  );
}

function CopyButton({ text }: { text: () => string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      className="text-button"
      onClick={() =>
        copyText(text()).then(
          () => setCopied(true),
          () => undefined,
        )
      }
    >
      {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />} {copied ? "Copied" : "Copy"}
    </button>
  );
}

function LinksView({ links, openLink }: { links: string[]; openLink: (url: string) => void }) {
  return (
    <div className="view-note">
      <p className="note">Open a link in a new GET tab to review it before sending.</p>
      {links.map((link) => (
        <button key={link} className="text-button link" onClick={() => openLink(link)}>
          <ArrowUpRight size={14} aria-hidden /> {link}
        </button>
      ))}
    </div>
  );
}

// What shows before an answer: a stream or a socket while it goes, the
// error, or how to send.
function Waiting(props: Props) {
  const { error, sending } = props;
  if (sending && props.socket && (props.socket.open || props.socket.total > 0)) {
    return (
      <div className="response">
        {error && <p className="error response-error">{error}</p>}
        <SocketView log={props.socket} actions={props.socketActions} onError={props.onError} />
      </div>
    );
  }
  if (sending && props.live && props.live.total > 0 && props.onStopStream) {
    return <LiveEvents live={props.live} onStop={props.onStopStream} />;
  }
  return (
    <div className="response-empty">
      <Send size={28} aria-hidden />
      {error ? (
        <p className="error">{error}</p>
      ) : sending ? (
        <>
          <p className="note">Sending request…</p>
          <Elapsed />
        </>
      ) : (
        <p className="note">
          Send a request to see the response <kbd>{keyHint("⌘")} Return</kbd>
        </p>
      )}
    </div>
  );
}

export function Viewer(props: Props) {
  const { result, source, error, view, setView, pin, shown } = props;
  const [compareHeaders, setCompareHeaders] = useState(false);
  const search = useRef<CodeEditorHandle>(null);
  const wholeSearch = useRef<WholeBodyHandle>(null);
  // The held response shown whole in Pretty and Raw, by its DownloadID.
  const [wholeFor, setWholeFor] = useState("");
  const dark = useDarkTheme();
  const views = result === null ? [] : offeredViews(result, pin !== null);
  const current = views.includes(view) ? view : views[0];
  const textual = current === "Pretty" || current === "Raw" || current === "Headers";
  const canShowWhole =
    result !== null &&
    result.Truncated &&
    !result.Binary &&
    result.DownloadID !== "" &&
    (current === "Pretty" || current === "Raw");
  const whole = canShowWhole && wholeFor === result.DownloadID;
  // Printing a large body is not repeated on every render of the tab.
  const text = useMemo(
    () => (result !== null && textual && shown && !whole ? shownText(current, result) : ""),
    [result, current, textual, shown, whole],
  );

  if (result === null) return <Waiting {...props} />;

  const readable = !result.Binary && !result.Truncated;

  const body = () => {
    switch (current) {
      case "Image":
        return <img className="response-image" src={result.Image} alt={result.Filename} />;
      case "File":
        return (
          <p className="view-note">
            <strong>{result.Filename}</strong> Use Download to save the full response.
          </p>
        );
      case "Tree":
        return <TreeView body={result.Body} />;
      case "HTML":
        return (
          <iframe
            className="html-preview"
            title="Static HTML preview"
            sandbox=""
            referrerPolicy="no-referrer"
            srcDoc={htmlDocument(result.HTML, dark)}
          />
        );
      case "Redirects":
        return <pre className="view-text">{result.Journey.join("\n\n")}</pre>;
      case "Stats":
        return <StatsView result={result} />;
      case "Checks":
        return <ChecksView result={result} keep={props.keepCapture} />;
      case "Messages":
        return (
          <SocketView
            log={props.socket ?? { total: 0, messages: [], open: false }}
            end={result.Socket}
            onError={props.onError}
          />
        );
      case "Events":
        return props.readEvents ? <EventsView id={result.DownloadID} read={props.readEvents} /> : null;
      case "Links":
        return <LinksView links={result.Links} openLink={props.openLink} />;
      case "Filter":
        return <FilterView headers={result.Headers} body={result.Body} />;
      case "Compare":
        return <Comparison pin={pin!} current={{ result, source }} headers={compareHeaders} />;
      default:
        if (whole) {
          return (
            <WholeBodyView
              key={`${result.DownloadID} ${current}`}
              ref={wholeSearch}
              source={props.whole}
              id={result.DownloadID}
              pretty={current === "Pretty"}
              filterable={/^\s*[[{]/.test(result.Body)}
            />
          );
        }
        return shown && text === "" ? (
          <p className="note view-note">Empty response</p>
        ) : (
          <CodeEditor
            ref={search}
            active={shown}
            label="Response text"
            format={current === "Pretty" ? prettyFormat(result.Headers) : "raw"}
            value={text}
          />
        );
    }
  };

  return (
    <div className="response">
      {error && <p className="error response-error">{error}</p>}
      <StatusBar {...props} result={result} readable={readable} />
      <div className="view-row" aria-label="Response views">
        {views.map((name) => (
          <button key={name} className="section-button" aria-pressed={name === current} onClick={() => setView(name)}>
            {name}
          </button>
        ))}
        <span className="section-tools">
          {canShowWhole && (
            <button className="text-button" onClick={() => setWholeFor(whole ? "" : result.DownloadID)}>
              {whole ? "Show preview" : "Show whole body"}
            </button>
          )}
          {textual && (text !== "" || whole) && (
            <button
              className="icon-button"
              title={`Search response (${keyHint("⌘F")})`}
              aria-label="Search response"
              onClick={() => (whole ? wholeSearch.current?.openSearch() : search.current?.openSearch())}
            >
              <Search size={14} aria-hidden />
            </button>
          )}
          {textual && (
            // The whole body is never in the page: its selection is what is copied.
            <CopyButton text={() => (whole ? (window.getSelection()?.toString() ?? "") : text)} />
          )}
          {current === "Compare" && (
            <button className="text-button" onClick={() => setCompareHeaders(!compareHeaders)}>
              {compareHeaders ? "Compare bodies" : "Compare headers"}
            </button>
          )}
        </span>
      </div>
      <div className="view-area">{body()}</div>
    </div>
  );
}

// The seconds a send has taken so far, from the first one on, so that a slow
// answer is seen to be waited for.
function Elapsed() {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const started = performance.now();
    const timer = window.setInterval(() => setSeconds(Math.floor((performance.now() - started) / 1000)), 250);
    return () => window.clearInterval(timer);
  }, []);
  return seconds < 1 ? null : <p className="note elapsed">{seconds} s</p>;
}
