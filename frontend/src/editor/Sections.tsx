// The Auth, Options and Preview sections of the request editor.
import { type ReactNode, useEffect, useState } from "react";
import { type Service, errorText } from "../bridge";
import type { Authentication, Environment, Request } from "../bridge";
import { CodeEditor, useRevealed } from "../shared";
import { authenticationFor, authenticationToSend, previewBody, withVersion, withoutSecrets } from "./request";
import { OAuthSection } from "./OAuthSection";

// A notice made by errorText ("Error: ..."): a failure, shown in the error colour.
const isFailure = (notice: string): boolean => /^\w*Error: /.test(notice);

const TEMPORARY = "Temporary credentials clear when you change the URL or environment.";
const KEPT = "An empty secret uses the one saved in the Keychain for this environment, origin and user.";
// Modes whose header the client computes; their secret may be kept in the Keychain.
const COMPUTED = ["digest", "ntlm", "aws-sigv4"];

const MODES: { mode: string; entry: string; name?: string; secret?: string; hint: (collection: string) => string }[] = [
  { mode: "none", entry: "No auth helper", hint: () => "Manual headers and query parameters still apply." },
  { mode: "bearer", entry: "Bearer token", secret: "Paste a temporary token", hint: () => TEMPORARY },
  { mode: "keychain", entry: "Keychain bearer", hint: () => "Uses the bearer token for this environment and origin." },
  { mode: "basic", entry: "Basic", name: "Username", secret: "Password", hint: () => TEMPORARY },
  { mode: "header", entry: "API key · header", name: "Key name", secret: "API key", hint: () => TEMPORARY },
  {
    mode: "query",
    entry: "API key · query",
    name: "Key name",
    secret: "API key",
    hint: () => "Query keys appear in server logs. The value stays out of saved requests.",
  },
  {
    mode: "inherit",
    entry: "Inherit from collection",
    hint: (collection) => `Uses the session credential for ${collection}, the selected environment and this origin.`,
  },
  { mode: "digest", entry: "Digest", name: "Username", secret: "Password", hint: () => KEPT },
  {
    mode: "ntlm",
    entry: "NTLM",
    name: "Username",
    secret: "Password",
    hint: () => `Write a domain account as DOMAIN\\user. ${KEPT}`,
  },
  {
    mode: "aws-sigv4",
    entry: "AWS Signature v4",
    name: "Access key ID",
    secret: "Secret access key",
    hint: () => `Signs each request for the region and service. ${KEPT}`,
  },
  {
    mode: "oauth2",
    entry: "OAuth 2.0",
    hint: () => "Signs in through your browser. Tokens stay in the Keychain and renew on their own.",
  },
];

interface AuthProps {
  authentication: Authentication;
  onChange: (authentication: Authentication) => void;
  onDraftChange: (draft: Request) => void;
  notice: string;
  collection: string;
  resolved: boolean;
  draft: Request;
  environment: Environment;
  service: Service;
  onStore: () => void;
  onForget: () => void;
}

export function AuthSection(props: AuthProps) {
  const { authentication, onChange, collection, resolved, draft, environment, service } = props;
  const [ownNotice, setOwnNotice] = useState("");
  useEffect(() => setOwnNotice(""), [authentication.Mode]);
  const shape = MODES.find((entry) => entry.mode === authentication.Mode) ?? MODES[1];
  const shareWithCollection = (remove: boolean) =>
    service.CollectionAuth(draft, environment, authentication, remove).then(
      () => setOwnNotice(remove ? "Collection credential removed" : "Available to this collection for this session"),
      (error) => setOwnNotice(errorText(error)),
    );
  const mode = authentication.Mode;
  const notice = ownNotice || props.notice;
  // The pane is often shorter than the section: what a button answers is scrolled to.
  const noticeLine = useRevealed<HTMLParagraphElement>(notice);
  const keep = (remove: boolean) =>
    (remove ? service.ForgetAuthSecret : service.StoreAuthSecret)(draft.URL, environment, authentication).then(
      () => {
        if (!remove) onChange({ ...authentication, Secret: "" });
        setOwnNotice(remove ? "Removed from Keychain" : "Saved to Keychain");
      },
      (error) => setOwnNotice(errorText(error)),
    );
  return (
    <fieldset className="section-body auth" disabled={!resolved}>
      <label className="field">
        Authentication
        <select aria-label="Authentication" value={mode} onChange={(e) => onChange(authenticationFor(e.target.value))}>
          {MODES.map((entry) => (
            <option key={entry.mode} value={entry.mode} disabled={entry.mode === "inherit" && collection === ""}>
              {entry.entry}
            </option>
          ))}
        </select>
      </label>
      {mode === "oauth2" && (
        <OAuthSection
          draft={draft}
          onDraftChange={props.onDraftChange}
          authentication={authentication}
          onChange={onChange}
          collection={collection}
          environment={environment}
          service={service}
        />
      )}
      {shape.name && (
        <input
          className="code"
          aria-label={shape.name}
          placeholder={shape.name}
          autoComplete="off"
          spellCheck={false}
          value={authentication.Name}
          onChange={(e) => onChange({ ...authentication, Name: e.target.value })}
        />
      )}
      {shape.secret && (
        <input
          type="password"
          className="code"
          aria-label="Credential"
          placeholder={shape.secret}
          autoComplete="new-password"
          value={authentication.Secret}
          onChange={(e) => onChange({ ...authentication, Secret: e.target.value })}
        />
      )}
      {mode === "aws-sigv4" && (
        <>
          <input
            type="password"
            className="code"
            aria-label="Session token"
            placeholder="Session token (temporary credentials only)"
            autoComplete="new-password"
            value={authentication.SessionToken ?? ""}
            onChange={(e) => onChange({ ...authentication, SessionToken: e.target.value })}
          />
          <div className="field-pair">
            {(["Region", "Service"] as const).map((field) => (
              <input
                key={field}
                className="code"
                aria-label={field}
                placeholder={field === "Region" ? "Region, e.g. us-east-1" : "Service, e.g. execute-api"}
                autoComplete="off"
                spellCheck={false}
                value={authentication[field] ?? ""}
                onChange={(e) => onChange({ ...authentication, [field]: e.target.value })}
              />
            ))}
          </div>
        </>
      )}
      <p className="note">{shape.hint(collection)}</p>
      <div className="button-row">
        {mode === "bearer" && (
          <button className="text-button" disabled={authentication.Secret === ""} onClick={props.onStore}>
            Save to Keychain
          </button>
        )}
        {mode === "keychain" && (
          <button className="text-button" onClick={props.onForget}>
            Remove saved token
          </button>
        )}
        {COMPUTED.includes(mode) && (
          <>
            <button className="text-button" disabled={authentication.Secret === ""} onClick={() => keep(false)}>
              Save to Keychain
            </button>
            <button className="text-button" onClick={() => keep(true)}>
              Remove saved secret
            </button>
          </>
        )}
        {collection !== "" && mode !== "inherit" && mode !== "none" && mode !== "oauth2" && (
          <button
            className="text-button"
            disabled={authentication.Secret === "" && !["keychain", "basic", ...COMPUTED].includes(mode)}
            onClick={() => shareWithCollection(false)}
          >
            Set for {collection}
          </button>
        )}
        {collection !== "" && mode !== "oauth2" && (
          <button className="text-button" onClick={() => shareWithCollection(true)}>
            Clear collection auth
          </button>
        )}
      </div>
      <p ref={noticeLine} className={isFailure(notice) ? "status error" : "status"} role="status">
        {notice}
      </p>
    </fieldset>
  );
}

interface OptionsProps {
  draft: Request;
  // The library shows the mark once the request is saved.
  savedFavorite: boolean;
  onChange: (draft: Request) => void;
  sending: boolean;
  children?: ReactNode;
}

export function OptionsSection({ draft, savedFavorite, onChange, sending, children }: OptionsProps) {
  return (
    <fieldset className="section-body options" disabled={sending}>
      <label className="field">
        Timeout in seconds
        <input
          type="number"
          min={1}
          max={3600}
          placeholder="30"
          value={draft.TimeoutSeconds === 0 ? "" : draft.TimeoutSeconds}
          onChange={(e) => onChange({ ...draft, TimeoutSeconds: e.target.value === "" ? 0 : Number(e.target.value) })}
        />
      </label>
      <p className="note">Defaults to 30 seconds. Applies to the entire request, including transfers and redirects.</p>
      <label className="check">
        <input
          type="checkbox"
          checked={draft.FollowRedirects}
          onChange={(e) => onChange({ ...draft, FollowRedirects: e.target.checked })}
        />
        Follow same-origin redirects
      </label>
      <p className="note">
        Follow up to 10 redirects on this scheme, host and port. Stop before replaying a streamed upload.
      </p>
      {children}
      <label className="check">
        <input
          type="checkbox"
          checked={draft.Favorite}
          onChange={(e) => onChange({ ...draft, Favorite: e.target.checked })}
        />
        Favourite request
        {draft.Favorite !== savedFavorite && (
          <span className="note">
            · {draft.Favorite ? "marked ★ in the library once saved" : "unmarked in the library once saved"}
          </span>
        )}
      </label>
      <label className="field">
        Notes
        <textarea
          aria-label="Request notes"
          placeholder="Saved with the request, never sent"
          value={draft.Notes}
          onChange={(e) => onChange({ ...draft, Notes: e.target.value })}
        />
      </label>
      <label className="field">
        HTTP version
        <select
          aria-label="HTTP version"
          value={draft.HTTPVersion ?? ""}
          onChange={(e) => onChange(withVersion(draft, e.target.value))}
        >
          <option value="">Automatic (HTTP/2 through ALPN)</option>
          <option value="1.1">HTTP/1.1 only</option>
          <option value="2-prior-knowledge">HTTP/2 with prior knowledge</option>
        </select>
      </label>
      <p className="note">
        Prior knowledge speaks HTTP/2 from the first byte, also to http:// URLs, and needs a server that expects it.
      </p>
    </fieldset>
  );
}

interface PreviewProps {
  draft: Request;
  environment: Environment;
  authentication: Authentication;
  resolved: boolean;
  service: Service;
  filterView?: (head: string, body: string) => ReactNode;
}

export function PreviewSection({ draft, environment, authentication, resolved, service, filterView }: PreviewProps) {
  const [answer, setAnswer] = useState<{ text: string; error: string } | null>(null);
  const [filtering, setFiltering] = useState(false);
  const sent = authenticationToSend(authentication);
  const hasToken = Boolean(sent.SessionToken);
  const valuesText = JSON.stringify(environment.Values);
  useEffect(() => {
    if (!resolved) return;
    let current = true;
    service.Preview(draft, environment, withoutSecrets(sent)).then(
      (text) => current && setAnswer({ text, error: "" }),
      (error) => current && setAnswer({ text: "", error: errorText(error) }),
    );
    return () => {
      current = false;
    };
    // The environment counts by name and values, the authentication by what is sent.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    draft,
    environment.Name,
    valuesText,
    sent.Mode,
    sent.Name,
    sent.Region,
    sent.Service,
    hasToken,
    resolved,
    service,
  ]);
  if (!resolved) return <p className="note section-body">Reselect the environment to preview.</p>;
  if (answer === null) return null;
  if (answer.error) return <p className="error section-body">{answer.error}</p>;
  const body = previewBody(answer.text);
  return (
    <div
      className="preview"
      onKeyDown={(e) => {
        if (body && e.shiftKey && (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") {
          e.preventDefault();
          e.stopPropagation();
          setFiltering(!filtering);
        }
      }}
    >
      <div className="section-title">
        <p className="note">
          Resolved request · common credential headers and query keys masked · file contents excluded
        </p>
        {body && filterView && (
          <button className="text-button" onClick={() => setFiltering(!filtering)}>
            {filtering ? "Show request" : "Filter body"}
          </button>
        )}
      </div>
      {filtering && body && filterView ? (
        filterView(body.head, body.body)
      ) : (
        <CodeEditor label="Request preview" format="raw" value={answer.text} />
      )}
    </div>
  );
}
