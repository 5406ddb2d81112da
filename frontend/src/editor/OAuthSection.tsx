// The OAuth 2.0 part of the Auth section: the sign-in's settings (the
// request's own, or its collection's), the tokens kept for them, and the
// grant run in the system browser.
import { useEffect, useRef, useState } from "react";
import { type Service, errorText } from "../bridge";
import type { Authentication, Environment, OAuthFlow, OAuthSettings, OAuthState, Request } from "../bridge";

const GRANTS: [string, string][] = [
  ["authorization_code", "Authorization code (PKCE)"],
  ["client_credentials", "Client credentials"],
  ["device_code", "Device code"],
  ["refresh_token", "Refresh token"],
  ["password", "Password (legacy)"],
];

export const emptyOAuth = (): OAuthSettings => ({
  Grant: "authorization_code",
  Issuer: "",
  AuthorizationURL: "",
  TokenURL: "",
  DeviceURL: "",
  ClientID: "",
  Scopes: "",
  Audience: "",
  Resource: "",
  Parameters: {},
  ClientAuthentication: "",
  Placement: "",
  QueryName: "",
  RedirectPort: 0,
  Username: "",
});

// "name=value" lines, and back.
const parameterLines = (parameters: Record<string, string>): string =>
  Object.entries(parameters)
    .map(([name, value]) => `${name}=${value}`)
    .join("\n");
function parametersOf(text: string): Record<string, string> {
  const parameters: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const equals = line.indexOf("=");
    const name = (equals < 0 ? line : line.slice(0, equals)).trim();
    if (name !== "") parameters[name] = equals < 0 ? "" : line.slice(equals + 1);
  }
  return parameters;
}

// The ID token's claims, shown indented.
function claimsText(claims: string): string {
  try {
    return JSON.stringify(JSON.parse(claims), null, 2);
  } catch {
    return claims;
  }
}

// The collection's shared settings, read again with each `generation`.
function useCollectionOAuth(collection: string, service: Service, generation: number): OAuthSettings | null {
  const [shared, setShared] = useState<OAuthSettings | null>(null);
  useEffect(() => {
    if (collection === "") {
      setShared(null);
      return;
    }
    let live = true;
    service.CollectionOAuth(collection).then(
      (settings) => live && setShared(settings),
      () => live && setShared(null),
    );
    return () => {
      live = false;
    };
  }, [collection, service, generation]);

  return shared;
}

interface Props {
  draft: Request;
  onDraftChange: (draft: Request) => void;
  authentication: Authentication;
  onChange: (authentication: Authentication) => void;
  collection: string;
  environment: Environment;
  service: Service;
}

export function OAuthSection(props: Props) {
  const { draft, onDraftChange, authentication, onChange, collection, environment, service } = props;
  const [state, setState] = useState<OAuthState | null>(null);
  const [flow, setFlow] = useState<OAuthFlow | null>(null);
  const [input, setInput] = useState("");
  const [notice, setNotice] = useState("");
  const waiting = useRef<AbortController | null>(null);
  // Counts changes made here, so that what depends on them is read again.
  const [generation, setGeneration] = useState(0);

  const shared = useCollectionOAuth(collection, service, generation);

  const own = draft.OAuth ?? null;
  const settings = own ?? shared;
  const settingsKey = JSON.stringify(settings);
  // The tokens kept for these settings, looked up once typing pauses.
  useEffect(() => {
    if (settings === null || settings.ClientID === "") {
      setState(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      service.OAuthStatus(draft, environment).then(
        (next) => live && setState(next),
        (error) => live && setState({ ...noToken, Status: errorText(error) }),
      );
    }, 300);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The draft counts by its settings and name only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settingsKey, draft.Name, environment, service, generation]);

  const edit = (change: Partial<OAuthSettings>) =>
    onDraftChange({ ...draft, OAuth: { ...(own ?? emptyOAuth()), ...change } });
  const fail = (error: unknown) => setNotice(errorText(error));

  const getToken = () => {
    setNotice("");
    service.StartOAuth(draft, environment, authentication, input).then((started) => {
      setFlow(started);
      const controller = new AbortController();
      waiting.current = controller;
      service
        .FinishOAuth(started.ID)(controller.signal)
        .then(
          (next) => {
            setState(next);
            setInput("");
            setNotice("Signed in");
          },
          (error) => setNotice(controller.signal.aborted ? "Sign-in cancelled" : errorText(error)),
        )
        .finally(() => {
          setFlow(null);
          waiting.current = null;
        });
    }, fail);
  };
  const refresh = () =>
    service.RefreshOAuth(draft, environment, authentication).then((next) => {
      setState(next);
      setNotice("Token refreshed");
    }, fail);
  const forget = () =>
    service.ForgetOAuth(draft, environment).then(() => {
      setGeneration((n) => n + 1);
      setNotice("Tokens forgotten");
    }, fail);
  const keepSecret = (remove: boolean) =>
    service.KeepOAuthSecret(draft, environment, authentication.Secret, remove).then(() => {
      if (!remove) onChange({ ...authentication, Secret: "" });
      setNotice(remove ? "Removed from Keychain" : "Saved to Keychain");
    }, fail);
  const share = (remove: boolean) =>
    service.SetCollectionOAuth(collection, settings ?? emptyOAuth(), remove).then(() => {
      setGeneration((n) => n + 1);
      setNotice(remove ? `Sign-in removed from ${collection}` : `Sign-in set for ${collection}`);
    }, fail);

  const shown = settings ?? emptyOAuth();
  const readOnly = own === null && shared !== null;
  return (
    <div className="oauth">
      {readOnly && (
        <p className="note">
          Uses the OAuth 2.0 settings of {collection}.{" "}
          <button className="text-button" onClick={() => onDraftChange({ ...draft, OAuth: { ...shared } })}>
            Edit for this request
          </button>
        </p>
      )}
      <OAuthFields
        shown={shown}
        readOnly={readOnly}
        edit={edit}
        authentication={authentication}
        onChange={onChange}
        input={input}
        onInput={setInput}
      />
      <p className="status" role="status">
        {state ? state.Status : "No token"}
        {state?.Scopes ? ` · ${state.Scopes}` : ""}
      </p>
      {state?.Claims ? <pre className="code oauth-claims">{claimsText(state.Claims)}</pre> : null}
      {flow && <FlowPanel flow={flow} service={service} onError={fail} />}
      <div className="button-row">
        {flow ? (
          <button className="text-button" onClick={() => waiting.current?.abort()}>
            Cancel sign-in
          </button>
        ) : (
          <button className="text-button" disabled={shown.ClientID === ""} onClick={getToken}>
            Get new token
          </button>
        )}
        <button className="text-button" disabled={!state?.Refreshable || flow !== null} onClick={refresh}>
          Refresh
        </button>
        <button className="text-button" disabled={!state?.Present && !state?.Refreshable} onClick={forget}>
          Forget
        </button>
        <button className="text-button" disabled={authentication.Secret === ""} onClick={() => keepSecret(false)}>
          Save secret to Keychain
        </button>
        <button className="text-button" disabled={shown.ClientID === ""} onClick={() => keepSecret(true)}>
          Remove saved secret
        </button>
        {collection !== "" && own !== null && (
          <button className="text-button" onClick={() => share(false)}>
            Set for {collection}
          </button>
        )}
        {collection !== "" && shared !== null && (
          <button className="text-button" onClick={() => share(true)}>
            Clear collection sign-in
          </button>
        )}
      </div>
      <p className={/^\w*Error: /.test(notice) ? "status error" : "status"} role="status">
        {notice}
      </p>
    </div>
  );
}

interface FieldsProps {
  shown: OAuthSettings;
  readOnly: boolean;
  edit: (change: Partial<OAuthSettings>) => void;
  authentication: Authentication;
  onChange: (authentication: Authentication) => void;
  input: string;
  onInput: (input: string) => void;
}

function OAuthFields({ shown, readOnly, edit, authentication, onChange, input, onInput }: FieldsProps) {
  const [parameters, setParameters] = useState(() => parameterLines(shown.Parameters));
  const grant = shown.Grant || "authorization_code";
  const field = (label: string, key: keyof OAuthSettings, placeholder = "") => (
    <label className="field">
      {label}
      <input
        className="code"
        value={String(shown[key])}
        placeholder={placeholder}
        readOnly={readOnly}
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => edit({ [key]: e.target.value })}
      />
    </label>
  );
  // A choice whose empty setting means its first option.
  const choice = (label: string, key: "Grant" | "ClientAuthentication" | "Placement", options: [string, string][]) => (
    <label className="field">
      {label}
      <select value={shown[key] || options[0][0]} disabled={readOnly} onChange={(e) => edit({ [key]: e.target.value })}>
        {options.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
  return (
    <>
      {choice("Grant", "Grant", GRANTS)}
      {field("Issuer", "Issuer", "https://login.example.com")}
      {grant === "authorization_code" && field("Authorization URL", "AuthorizationURL", "Found from the issuer")}
      {field("Token URL", "TokenURL", "Found from the issuer")}
      {grant === "device_code" && field("Device URL", "DeviceURL", "Found from the issuer")}
      {field("Client ID", "ClientID")}
      <input
        type="password"
        className="code"
        aria-label="Client secret"
        placeholder="Client secret; empty uses the one saved in the Keychain"
        autoComplete="new-password"
        value={authentication.Secret}
        onChange={(e) => onChange({ ...authentication, Secret: e.target.value })}
      />
      {field("Scopes", "Scopes", "openid profile offline_access")}
      {grant === "password" && field("Username", "Username")}
      {(grant === "password" || grant === "refresh_token") && (
        <input
          type="password"
          className="code"
          aria-label={grant === "password" ? "Password" : "Refresh token"}
          placeholder={grant === "password" ? "Password, never kept" : "Refresh token; empty uses the kept one"}
          autoComplete="new-password"
          value={input}
          onChange={(e) => onInput(e.target.value)}
        />
      )}
      <details>
        <summary>More settings</summary>
        <div className="oauth-more">
          {field("Audience", "Audience")}
          {field("Resource", "Resource")}
          <label className="field">
            Extra parameters
            <textarea
              className="code"
              value={parameters}
              placeholder="name=value, one a line"
              readOnly={readOnly}
              spellCheck={false}
              onChange={(e) => {
                setParameters(e.target.value);
                edit({ Parameters: parametersOf(e.target.value) });
              }}
            />
          </label>
          {choice("Client authentication", "ClientAuthentication", [
            ["basic", "HTTP Basic"],
            ["body", "In the body"],
          ])}
          {choice("Token placement", "Placement", [
            ["header", "Authorization header"],
            ["query", "Query parameter"],
          ])}
          {shown.Placement === "query" && field("Parameter name", "QueryName", "access_token")}
          {grant === "authorization_code" && (
            <label className="field">
              Redirect port
              <input
                type="number"
                min={0}
                max={65535}
                value={shown.RedirectPort}
                readOnly={readOnly}
                onChange={(e) => edit({ RedirectPort: Number(e.target.value) || 0 })}
              />
            </label>
          )}
        </div>
      </details>
    </>
  );
}

// Where the user signs in while the grant waits, and the pasted redirect.
function FlowPanel({
  flow,
  service,
  onError,
}: {
  flow: OAuthFlow;
  service: Service;
  onError: (error: unknown) => void;
}) {
  const [pasted, setPasted] = useState("");
  return (
    (flow.URL !== "" || flow.UserCode !== "") && (
      <div className="oauth-flow">
        {flow.UserCode !== "" ? (
          <p>
            Open the address below and enter the code <strong className="code">{flow.UserCode}</strong>
          </p>
        ) : (
          <p>Waiting for the browser. If it did not open, visit the address below.</p>
        )}
        <input className="code" aria-label="Sign-in address" readOnly value={flow.URL} />
        {flow.UserCode === "" && (
          <div className="field-pair">
            <input
              className="code"
              aria-label="Paste the redirected URL"
              placeholder="Paste the redirected URL"
              value={pasted}
              onChange={(e) => setPasted(e.target.value)}
            />
            <button
              className="text-button"
              disabled={pasted.trim() === ""}
              onClick={() => service.PasteOAuthRedirect(pasted.trim()).catch(onError)}
            >
              Use address
            </button>
          </div>
        )}
      </div>
    )
  );
}

const noToken: OAuthState = {
  Status: "No token",
  Present: false,
  Refreshable: false,
  ExpiresIn: 0,
  Scopes: "",
  Claims: "",
};
