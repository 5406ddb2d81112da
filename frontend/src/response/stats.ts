// The hops of an answer, for the timing chart beside the Stats text, from
// the timing data that comes with it.
import type { Result } from "../bridge";

export interface Hop {
  title: string;
  toHeaders: number;
  phases: { label: string; millis: number }[];
}

export const hops = (result: Result): Hop[] =>
  result.Timing.map((hop) => ({
    title: hop.Title,
    toHeaders: hop.HeadersMicros / 1000,
    phases: hop.Phases.map((phase) => ({ label: phase.Label, millis: phase.Micros / 1000 })),
  }));

// The protocol version of the answer shown: that of the last hop.
export const answeredVersion = (result: Result): string => result.Timing.at(-1)?.Protocol ?? "";
