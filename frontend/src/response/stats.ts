// The hops of a Stats text, for the timing chart beside it.
export interface Hop {
  title: string;
  toHeaders: number;
  phases: { label: string; millis: number }[];
}

const HOP = /^(\d+)\. (.*?)\s+·\s+([\d.]+) ms to headers$/;
const PHASE = /^ {3}(DNS|Connect|TLS|Write|Wait)\s+([\d.]+) ms$/;

// The protocol version of the answer shown: that of the last hop.
export function answeredVersion(stats: string): string {
  const versions = [...stats.matchAll(/^\d+\. .* {2}(HTTP\/[\d.]+) {2}· {2}/gm)];
  return versions.at(-1)?.[1] ?? "";
}

export function hops(stats: string): Hop[] {
  const found: Hop[] = [];
  for (const line of stats.split("\n")) {
    const hop = HOP.exec(line);
    if (hop) {
      found.push({ title: `${hop[1]}. ${hop[2].replace(/\s{2,}/g, " ")}`, toHeaders: Number(hop[3]), phases: [] });
      continue;
    }
    const phase = PHASE.exec(line);
    if (phase && found.length > 0) found[found.length - 1].phases.push({ label: phase[1], millis: Number(phase[2]) });
  }
  return found;
}
