// What History offers: remembering paths, clearing, and the retention.
import { temporaryWindow } from "../shared";
import { changeHistory, setRemember, useSpace } from "../tabs";

interface Props {
  space: string;
  retention: number;
  setRetention: (days: number) => void;
  failed: boolean;
}

export function HistoryControls({ space, retention, setRetention, failed }: Props) {
  const remember = useSpace(space, (state) => state.remember);
  return (
    <div className="library-row history-controls">
      {temporaryWindow ? (
        <p className="note">Session only</p>
      ) : (
        <label
          className="check"
          title="Keep up to 30 methods, URL paths and times in plain text. Avoid sensitive paths. Query values, headers and bodies are excluded."
        >
          <input type="checkbox" checked={remember} onChange={(e) => setRemember(space, e.target.checked)} />
          Remember paths
        </label>
      )}
      <button className="text-button" onClick={() => changeHistory(space, () => [])}>
        Clear
      </button>
      {remember && (
        <label className="check">
          Expire after
          <select
            aria-label="History retention"
            value={retention}
            onChange={(e) => setRetention(Number(e.target.value))}
          >
            {[1, 7, 30].map((days) => (
              <option key={days} value={days}>
                {days} {days === 1 ? "day" : "days"}
              </option>
            ))}
          </select>
        </label>
      )}
      {failed && <p className="error">History storage failed</p>}
    </div>
  );
}
