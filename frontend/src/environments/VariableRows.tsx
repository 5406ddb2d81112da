// The environment's variables as rows: a sensitive name hides its value,
// and nothing unhides by itself.
import { type VariableRow, isSensitiveName } from "./variables";

interface Props {
  rows: VariableRow[];
  onChange: (rows: VariableRow[]) => void;
}

export function VariableRows({ rows, onChange }: Props) {
  const edit = (at: number, change: Partial<VariableRow>) =>
    onChange(rows.map((row, index) => (index === at ? { ...row, ...change } : row)));
  return (
    <div className="variable-rows">
      {rows.map((row, at) => {
        const n = at + 1;
        return (
          <div className="variable-row" key={at}>
            <input
              aria-label={`Variable ${n}`}
              placeholder="Name"
              spellCheck={false}
              value={row.name}
              onChange={(e) => {
                const name = e.target.value;
                edit(at, { name, hidden: row.hidden || isSensitiveName(name) });
              }}
            />
            <input
              aria-label={`Value ${n}`}
              placeholder="Value"
              type={row.hidden ? "password" : "text"}
              autoComplete={row.hidden ? "new-password" : "off"}
              spellCheck={false}
              value={row.value}
              onChange={(e) => edit(at, { value: e.target.value })}
            />
            <button type="button" className="text-button" onClick={() => edit(at, { hidden: !row.hidden })}>
              {row.hidden ? "Show" : "Hide"}
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label={`Remove variable ${n}`}
              onClick={() => onChange(rows.filter((_, index) => index !== at))}
            >
              ×
            </button>
          </div>
        );
      })}
      <button
        type="button"
        className="text-button"
        onClick={() => onChange([...rows, { name: "", value: "", hidden: false }])}
      >
        + Add variable
      </button>
    </div>
  );
}
