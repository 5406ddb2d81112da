// What the editor keeps for each tab beside the shared state: whether its
// palette is open, and the GraphQL schema loaded for the request.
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
