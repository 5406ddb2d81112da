// The outcome of each check of the answer, and the values its captures took.
import { Check, X } from "lucide-react";
import { useState } from "react";
import { type CheckOutcome, type Result, errorText } from "../bridge";

const described = (check: CheckOutcome) =>
  [check.Source, check.Argument, check.Predicate, check.Expected].filter((part) => part !== "").join(" ");

interface Props {
  result: Result;
  // Keeps a captured value in the tab's environment; absent without one.
  keep?: (name: string, value: string) => Promise<void>;
}

export function ChecksView({ result, keep }: Props) {
  const [notice, setNotice] = useState("");
  const failed = result.Checks.filter((check) => !check.Passed).length;
  return (
    <div className="view-note checks-view">
      {result.Checks.length > 0 && (
        <>
          <p className={failed > 0 ? "error" : "note"}>
            {failed > 0
              ? `${failed} of ${result.Checks.length} checks failed`
              : `All ${result.Checks.length} checks passed`}
          </p>
          <ul className="outcomes" aria-label="Check outcomes">
            {result.Checks.map((check) => (
              <li key={check.Index} className={check.Passed ? "passed" : "failed"}>
                {check.Passed ? <Check size={14} aria-label="Passed" /> : <X size={14} aria-label="Failed" />}
                <code>{described(check)}</code>
                {check.Actual !== "" && <span className="note"> · actual {check.Actual}</span>}
                {check.Message !== "" && <span className="error"> · {check.Message}</span>}
              </li>
            ))}
          </ul>
        </>
      )}
      {result.Captured.length > 0 && (
        <>
          <h3>Captured</h3>
          <ul className="outcomes" aria-label="Captured values">
            {result.Captured.map((captured, index) => (
              <li key={index}>
                <code>{captured.Name}</code>
                {captured.Message !== "" ? (
                  <span className="error"> · {captured.Message}</span>
                ) : (
                  <>
                    <code className="captured-value"> = {captured.Value}</code>
                    {keep && !captured.Secret && (
                      <button
                        className="text-button"
                        onClick={() =>
                          keep(captured.Name, captured.Value).then(
                            () => setNotice(`Kept ${captured.Name} in the environment`),
                            (error) => setNotice(errorText(error)),
                          )
                        }
                      >
                        Keep in environment
                      </button>
                    )}
                  </>
                )}
              </li>
            ))}
          </ul>
          <p className="note" role="status">
            {notice || "Captured values are used by the requests sent after this one, until the window closes."}
          </p>
        </>
      )}
    </div>
  );
}
