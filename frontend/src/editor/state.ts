// What the editor keeps for each tab beside the shared state: whether its
// palette is open, the GraphQL schema loaded for the request, and the
// events of a stream while it arrives.
import type { ServerEvent, SocketMessage } from "../bridge";
import type { GraphSchema } from "../graphql";
import { type TabState, offerCommands, tabSlice } from "../tabs";

export const commandPalette = tabSlice<{ open: boolean }>("palette", { open: false });
export const openPalette = (id: number): void => commandPalette.change(id, { open: true });
offerCommands({ openPalette });

// What a loaded schema depends on: the endpoint and everything that can
// change who is asking. A change of any of it drops the schema.
const schemaInputs = (tab: TabState): string =>
  JSON.stringify([
    tab.draft.URL,
    tab.draft.Headers,
    tab.draft.Fields?.Headers,
    tab.draft.Fields?.Path,
    tab.environment,
    tab.environments.find((environment) => environment.Name === tab.environment)?.Values,
    tab.authentication,
    tab.secrets,
  ]);

// In memory only.
export const graphqlSchema = tabSlice<{ schema: GraphSchema | null }>(
  "graphql",
  { schema: null },
  (slice, before, after) =>
    slice.schema !== null && schemaInputs(after) !== schemaInputs(before) ? { schema: null } : slice,
);

// The events of an answer's stream while it arrives (the last KEPT_EVENTS),
// the ID of the call that is sending it, and how many came; in memory only.
export const KEPT_EVENTS = 10_000;
export interface LiveStream {
  call: string;
  total: number;
  events: ServerEvent[];
}
export const liveStream = tabSlice<LiveStream>("live", { call: "", total: 0, events: [] });

// A WebSocket's log (the last KEPT_EVENTS messages both ways), the ID of the
// call that holds it open, how many came, and whether it is still open;
// kept after it closes, until the next send; in memory only.
export interface LiveSocket {
  call: string;
  total: number;
  messages: SocketMessage[];
  open: boolean;
}
export const liveSocket = tabSlice<LiveSocket>("socket", { call: "", total: 0, messages: [], open: false });
