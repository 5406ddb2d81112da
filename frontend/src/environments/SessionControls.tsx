// The Options section's session cookies, development certificate authority,
// client certificate and proxy, each read again when what it depends on
// changes; an answer that arrives after a newer question is dropped.
import { useEffect, useState } from "react";
import { type Environment, type ProxySettings, type Request, type Service, errorText } from "../bridge";
import { Problem } from "../shared";
import "./environments.css";

interface Props {
  service: Service;
  draft: Request;
  environment: Environment;
  sending: boolean;
  privateTab: boolean;
  cookies: boolean;
  setCookies: (on: boolean) => void;
}

const pathValues = (draft: Request) => JSON.stringify(draft.Fields?.Path ?? {});

function Cookies({ service, draft, environment, sending, cookies, setCookies }: Props) {
  const [names, setNames] = useState<string[]>([]);
  const [error, setError] = useState("");
  const path = pathValues(draft);
  useEffect(() => {
    setNames([]);
    setError("");
    if (!cookies || sending || draft.URL === "") return;
    let current = true;
    service.SessionCookies(draft, environment, false).then(
      (list) => current && setNames(list),
      (failure) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
    // The list follows the switch, sending, the URL, the environment and the path values.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cookies, sending, draft.URL, environment.Name, path, service]);
  return (
    <>
      <label className="check">
        <input type="checkbox" checked={cookies} onChange={(e) => setCookies(e.target.checked)} />
        Use session cookies in this tab
      </label>
      <p className="note">
        Shared by enabled tabs for this space, environment and origin until quit. Cookie values stay out of request
        previews and exports.
      </p>
      {cookies && (
        <>
          <p className="note">Matching names · {names.length > 0 ? names.join(", ") : "None"}</p>
          <button
            type="button"
            className="text-button"
            disabled={draft.URL === ""}
            onClick={() =>
              service.SessionCookies(draft, environment, true).then(setNames, (failure) => setError(errorText(failure)))
            }
          >
            Clear cookies for this origin
          </button>
        </>
      )}
      <Problem text={error} />
    </>
  );
}

// A status of the request's origin: fetched again when the space, the URL,
// its path values or the environment change, and replaced by what `change`
// answers.
function useOriginStatus(
  { service, draft, environment }: Props,
  load: (service: Service, draft: Request, environment: Environment) => Promise<string>,
) {
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [working, setWorking] = useState(false);
  const path = pathValues(draft);
  useEffect(() => {
    setStatus("");
    setError("");
    let current = true;
    load(service, draft, environment).then(
      (answer) => current && setStatus(answer),
      (failure) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [service, draft.URL, path, environment.Name]);
  const change = (done: Promise<string>, after?: () => void) => {
    setWorking(true);
    setError("");
    done.then(
      (answer) => {
        setStatus(answer);
        after?.();
        setWorking(false);
      },
      (failure) => {
        setError(errorText(failure));
        setWorking(false);
      },
    );
  };
  return { status, error, working, change };
}

function Trust(props: Props) {
  const { service, draft, environment } = props;
  const { status, error, working, change } = useOriginStatus(props, (s, d, e) => s.TrustStatus(d, e));
  const press = () => change(service.SetTrust(draft, environment, status !== ""));
  return (
    <>
      <button type="button" className="text-button" disabled={working || draft.URL === ""} onClick={press}>
        {status !== "" ? "Remove local CA" : "Choose development CA…"}
      </button>
      <p className="note">
        {status !== ""
          ? `Local CA active for ${status}`
          : "Trust a PEM CA only for this HTTPS origin and space until quit."}{" "}
        Hostname and certificate checks stay on.
      </p>
      <Problem text={error} />
    </>
  );
}

// The certificate this space sends to the request's HTTPS origin, kept across runs.
function ClientCertificate(props: Props) {
  const { service, draft, environment } = props;
  const [passphrase, setPassphrase] = useState("");
  const { status, error, working, change } = useOriginStatus(props, (s, d, e) => s.ClientCertificateStatus(d, e));
  const press = () =>
    change(service.SetClientCertificate(draft, environment, passphrase, status !== ""), () => setPassphrase(""));
  return (
    <>
      {status === "" && (
        <input
          type="password"
          className="code"
          aria-label="Client key passphrase"
          placeholder="Key passphrase, if any"
          autoComplete="new-password"
          value={passphrase}
          onChange={(e) => setPassphrase(e.target.value)}
        />
      )}
      <button type="button" className="text-button" disabled={working || draft.URL === ""} onClick={press}>
        {status !== "" ? "Remove client certificate" : "Choose client certificate…"}
      </button>
      <p className="note">
        {status !== ""
          ? `Sends ${status} when the server asks.`
          : "A PEM certificate with its key, or a PKCS#12 file, for this HTTPS origin and space. The passphrase is kept in the Keychain."}
      </p>
      <Problem text={error} />
    </>
  );
}

// The space's proxy, for every request of the space; saved with its button.
function Proxy(props: Props) {
  const { service } = props;
  const [settings, setSettings] = useState<ProxySettings | null>(null);
  const [password, setPassword] = useState("");
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  useEffect(() => {
    let current = true;
    service.Proxy().then(
      (answer) => current && setSettings(answer),
      (failure) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, [service]);
  if (settings === null) return <Problem text={error} />;
  const change = (patch: Partial<ProxySettings>) => {
    setSettings({ ...settings, ...patch });
    setNotice("");
  };
  const save = () => {
    setError("");
    service.SetProxy(settings, password).then(
      (saved) => {
        setSettings(saved);
        setPassword("");
        setNotice("Proxy saved for this space");
      },
      (failure) => setError(errorText(failure)),
    );
  };
  const field = (name: "URL" | "NoProxy" | "User", label: string, placeholder: string) => (
    <input
      className="code"
      aria-label={label}
      placeholder={placeholder}
      autoComplete="off"
      spellCheck={false}
      value={settings[name]}
      onChange={(e) => change({ [name]: e.target.value })}
    />
  );
  return (
    <>
      <label className="field">
        Proxy
        <select
          aria-label="Proxy"
          value={settings.Mode === "" ? "system" : settings.Mode}
          onChange={(e) => change({ Mode: e.target.value })}
        >
          <option value="system">System settings</option>
          <option value="none">No proxy</option>
          <option value="manual">Manual proxy</option>
        </select>
      </label>
      {settings.Mode === "manual" && (
        <>
          {field("URL", "Proxy URL", "http://proxy:3128 or socks5h://proxy:1080")}
          {field("NoProxy", "No proxy for", "Reached directly, e.g. localhost, .internal, 10.0.0.0/8")}
          <div className="field-pair">
            {field("User", "Proxy user", "Proxy user, if any")}
            <input
              type="password"
              className="code"
              aria-label="Proxy password"
              placeholder={settings.User ? "Password; empty keeps the saved one" : "Password"}
              autoComplete="new-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </div>
        </>
      )}
      <button type="button" className="text-button" onClick={save}>
        Save proxy
      </button>
      {settings.Mode === "manual" && settings.URL.trim().startsWith("https://") && (
        // An HTTPS proxy with a private authority is trusted as a development server is.
        <Trust {...props} draft={{ ...props.draft, URL: settings.URL.trim(), Fields: null }} />
      )}
      <p className="note">
        Applies to every request of this space.{" "}
        {settings.Mode === "manual"
          ? "The password is kept in the Keychain."
          : "System settings follow http_proxy, https_proxy, all_proxy and no_proxy."}
      </p>
      {notice && (
        <p className="status" role="status">
          {notice}
        </p>
      )}
      <Problem text={error} />
    </>
  );
}

export function SessionControls(props: Props) {
  return (
    <div className="session-controls">
      {!props.privateTab && <Cookies {...props} />}
      <Trust {...props} />
      <ClientCertificate {...props} />
      <Proxy {...props} />
    </div>
  );
}
