// The Options section's session cookies and development certificate
// authority, each read again when what it depends on changes; an answer
// that arrives after a newer question is dropped.
import { useEffect, useState } from "react";
import { type Environment, type Request, type Service, errorText } from "../bridge";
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
      {error && <p className="error">{error}</p>}
    </>
  );
}

function Trust({ service, draft, environment }: Props) {
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [working, setWorking] = useState(false);
  const path = pathValues(draft);
  useEffect(() => {
    setStatus("");
    setError("");
    let current = true;
    service.TrustStatus(draft, environment).then(
      (answer) => current && setStatus(answer),
      (failure) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
    // The status follows the space, the URL, the path values and the environment.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [service, draft.URL, path, environment.Name]);
  const press = () => {
    setWorking(true);
    setError("");
    service.SetTrust(draft, environment, status !== "").then(
      (answer) => {
        setStatus(answer);
        setWorking(false);
      },
      (failure) => {
        setError(errorText(failure));
        setWorking(false);
      },
    );
  };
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
      {error && <p className="error">{error}</p>}
    </>
  );
}

// The certificate this space sends to the request's HTTPS origin, kept across runs.
function ClientCertificate({ service, draft, environment }: Props) {
  const [status, setStatus] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [error, setError] = useState("");
  const [working, setWorking] = useState(false);
  const path = pathValues(draft);
  useEffect(() => {
    setStatus("");
    setError("");
    let current = true;
    service.ClientCertificateStatus(draft, environment).then(
      (answer) => current && setStatus(answer),
      (failure) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
    // The status follows the space, the URL, the path values and the environment.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [service, draft.URL, path, environment.Name]);
  const press = () => {
    setWorking(true);
    setError("");
    service.SetClientCertificate(draft, environment, passphrase, status !== "").then(
      (answer) => {
        setStatus(answer);
        setPassphrase("");
        setWorking(false);
      },
      (failure) => {
        setError(errorText(failure));
        setWorking(false);
      },
    );
  };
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
      {error && <p className="error">{error}</p>}
    </>
  );
}

export function SessionControls(props: Props) {
  return (
    <div className="session-controls">
      {!props.privateTab && <Cookies {...props} />}
      <Trust {...props} />
      <ClientCertificate {...props} />
    </div>
  );
}
