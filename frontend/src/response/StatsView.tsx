// The Stats text with a bar per hop: where each request's time went.
import type { Result } from "../bridge";
import { hops } from "./stats";

const PHASES = ["DNS", "Connect", "TLS", "Write", "Wait"];

export function StatsView({ result }: { result: Result }) {
  const stats = result.Stats;
  const list = hops(result);
  const scale = Math.max(
    ...list.map((hop) =>
      Math.max(
        hop.toHeaders,
        hop.phases.reduce((sum, p) => sum + p.millis, 0),
      ),
    ),
    0,
  );
  return (
    <div className="stats-view">
      <pre className="view-text">{stats}</pre>
      {list.length > 0 && scale > 0 && (
        <figure className="timing" aria-label="Timing by phase">
          {list.map((hop) => (
            <div key={hop.title} className="timing-hop">
              <div className="timing-title" title={hop.title}>
                {hop.title} · {hop.toHeaders.toFixed(1)} ms
              </div>
              <div className="timing-bar">
                {hop.phases.map((phase) => (
                  <span
                    key={phase.label}
                    className={`phase phase-${phase.label.toLowerCase()}`}
                    style={{ width: `${(phase.millis / scale) * 100}%` }}
                    title={`${phase.label} ${phase.millis.toFixed(1)} ms`}
                  />
                ))}
              </div>
            </div>
          ))}
          <figcaption className="timing-legend">
            {PHASES.map((label) => (
              <span key={label}>
                <i className={`phase phase-${label.toLowerCase()}`} /> {label}
              </span>
            ))}
          </figcaption>
        </figure>
      )}
    </div>
  );
}
