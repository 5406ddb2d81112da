// The response panel: the status line and the body of the last answer.
import type { Result } from "../bridge/models";
import { CodeEditor } from "../editor/CodeEditor";
import { prettyJSON } from "../editor/prettyJSON";

interface Props {
  result: Result | null;
  source: string;
}

export function Viewer({ result, source }: Props) {
  if (result === null) return <div className="response-empty note">Send a request to see its response.</div>;
  return (
    <div className="response">
      <div className="status-bar" title={source}>
        <strong className="status-code">{result.Status}</strong>
        <span>{result.Millis} ms</span>
        <span>{result.Bytes.toLocaleString("en-US")} B</span>
        {result.Truncated && <span className="note">Truncated</span>}
      </div>
      <CodeEditor label="Response body" format="json" value={result.Binary ? "" : prettyJSON(result.Body)} />
    </div>
  );
}
