// "Export code": the draft as the service's curl command, or code generated
// from the request that command parses back into.
import { useEffect, useRef, useState } from "react";
import { type Authentication, type Request, type Service, errorText } from "../bridge";
import { Dialog } from "../shared";
import { FALLBACK, LANGUAGES, type Language, generate } from "./codegen";

interface Props {
  service: Service;
  draft: Request;
  // The authentication to send, its secret emptied.
  authentication: Authentication;
  onClose: () => void;
}

export function ExportDialog({ service, draft, authentication, onClose }: Props) {
  const [language, setLanguage] = useState<Language>("cURL");
  const [text, setText] = useState("");
  const [error, setError] = useState("");
  // The service's command, once it has come; a language chosen before then
  // waits for it, and an answer for a language no longer chosen is dropped.
  const curl = useRef<Promise<string>>(Promise.resolve(""));
  const chosen = useRef<Language>("cURL");
  const opened = useRef({ draft, authentication });

  useEffect(() => {
    const { draft: request, authentication: sent } = opened.current;
    curl.current = service.ExportCurl(request, sent);
    curl.current.then(
      (command) => {
        if (chosen.current === "cURL") setText(command);
        if (command === "") setError("Check the GraphQL query and variables before exporting.");
      },
      (failure) => setError(errorText(failure)),
    );
  }, [service]);

  const choose = (next: Language) => {
    chosen.current = next;
    setLanguage(next);
    setError("");
    setText("");
    const current = () => chosen.current === next;
    if (next === "cURL") {
      curl.current.then(
        (command) => current() && setText(command),
        () => undefined,
      );
      return;
    }
    // A header computed from a challenge or a signature has no place in code.
    if (["digest", "ntlm", "aws-sigv4"].includes(opened.current.authentication.Mode)) return setError(FALLBACK);
    curl.current
      .then((command) => service.ParseCurl(command))
      .then(
        (request) => {
          if (!current()) return;
          try {
            setText(generate(request, next));
          } catch {
            setError(FALLBACK);
          }
        },
        () => current() && setError(FALLBACK),
      );
  };
  const copy = () => navigator.clipboard.writeText(text).then(onClose, (failure) => setError(errorText(failure)));

  return (
    <Dialog title="Export code" primary="Copy" disabled={text.trim() === ""} onCancel={onClose} onSubmit={copy} wide>
      <select autoFocus aria-label="Language" value={language} onChange={(e) => choose(e.target.value as Language)}>
        {LANGUAGES.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
      <p className="note">
        Query values and common credential headers are masked. Review the body, URL and custom headers before copying.
        Variables and path placeholders remain unresolved. Collection credentials are omitted. Replace file placeholders
        before running. Transport settings are omitted. Use cURL for uploads and forms.
      </p>
      <textarea
        aria-label="Exported code"
        className="code export-text"
        spellCheck={false}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      {error && <p className="error">{error}</p>}
    </Dialog>
  );
}
