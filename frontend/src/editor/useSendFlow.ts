// Sending a tab's request: the production confirmation, the checks before
// sending, cancelling, and where the answer goes.
import { useEffect, useMemo, useRef } from "react";
import { type Environment, type Request, type Result, type Service, callID, errorText } from "../bridge";
import { viewAfterSend } from "../response";
import { changeHistory, changeTab, tabOf } from "../tabs";
import { openDialog } from "./actions";
import { KEPT_EVENTS, graphqlSchema, liveSocket, liveStream } from "./state";
import type { Panels } from "./context";
import {
  authenticationToSend,
  isProduction,
  isWebSocketURL,
  needsConfirmation,
  sourceLabel,
  timeoutAllowed,
} from "./request";
import { payloadOf } from "./rows";

interface Inputs {
  id: number;
  service: Service;
  effective: Environment;
  resolved: boolean;
  production: string[];
  panels: Panels;
}

// A release that fails only keeps the held body until the program ends.
export const release = (service: Service, id: string): void => {
  if (id !== "") service.ReleaseResponse(id).catch(() => undefined);
};

// Reads the events of the call's stream as they arrive, until `done` says
// the call has ended; at once again when they come faster than it reads.
// A quick answer ends before the first look, and costs no call.
async function followStream(id: number, service: Service, call: string, done: () => boolean) {
  let next = 0;
  let more = false;
  while (!done()) {
    if (!more) await new Promise((resolve) => setTimeout(resolve, 150));
    if (done()) return;
    const page = await service.LiveEvents(call, next).catch(() => null);
    if (done()) return;
    more = false;
    if (page !== null && page.Events.length > 0) {
      next = page.First + page.Events.length;
      liveStream.change(id, (live) => ({
        call,
        total: page.Total,
        events: [...live.events, ...page.Events].slice(-KEPT_EVENTS),
      }));
      more = next < page.Total;
    }
  }
}

// Reads a WebSocket's log while the call holds it open, as followStream
// does, and once more after it ended for what came last; not at all once
// the tab sends again.
async function followSocket(id: number, service: Service, call: string, ended: () => boolean, left: () => boolean) {
  let next = 0;
  let more = false;
  while (!left()) {
    const last = ended();
    if (!more && !last) await new Promise((resolve) => setTimeout(resolve, 100));
    const page = await service.LiveMessages(call, next).catch(() => null);
    if (left()) return;
    if (page !== null) {
      next = Math.max(next, page.First + page.Messages.length);
      more = next < page.Total;
      liveSocket.change(id, (live) => ({
        call: last && !more ? "" : call,
        total: Math.max(live.total, page.Total),
        open: page.Open && !last,
        messages: page.Messages.length > 0 ? [...live.messages, ...page.Messages].slice(-KEPT_EVENTS) : live.messages,
      }));
    }
    if (last && !more) return;
  }
}

// The GraphQL feature is loaded when a schema is first asked for.
type GraphQL = typeof import("../graphql");
const loadGraphQL = (): Promise<GraphQL> => import("../graphql");

const schemaRequest = (draft: Request, graphql: GraphQL): Request => ({
  ...draft,
  Method: "POST",
  FollowRedirects: false,
  Payload: {
    ...payloadOf(draft),
    Mode: "graphql",
    Query: graphql.SCHEMA_QUERY,
    Operation: "VantrelSchema",
    Variables: "",
  },
});

function schemaOf(answer: Result, graphql: GraphQL): ReturnType<GraphQL["readSchema"]> {
  if (answer.Truncated) return { error: "Schema exceeds the 2 MiB preview limit." };
  if (answer.Binary || answer.Body === "") return { error: "Expected a JSON schema response." };
  return graphql.readSchema(answer.Body, false);
}

export function useSendFlow(inputs: Inputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const pending = useRef<AbortController | null>(null);
  useEffect(
    () => () => {
      pending.current?.abort();
      pending.current = null;
    },
    [],
  );

  return useMemo(() => {
    function send(schema = false, confirmed = false) {
      const { id, service, effective, resolved, production, panels } = latest.current;
      const tab = tabOf(id);
      if (tab === undefined || pending.current !== null) return;
      const { draft } = tab;
      if (isProduction(tab.environment, production) && !confirmed && needsConfirmation(draft.Method, schema)) {
        openDialog(id, schema ? "Confirm schema" : "Confirm send");
        return;
      }
      if (!resolved) {
        changeTab(id, { error: "Reselect the environment before sending" });
        return;
      }
      if (!timeoutAllowed(draft.TimeoutSeconds)) {
        if (panels.layout === "focus") panels.setLayout("stacked");
        changeTab(id, { section: "Options", error: "Choose a whole number from 1 to 3600 seconds." });
        return;
      }
      changeTab(id, { error: "", sending: true, ...(schema ? {} : { result: null, view: "Pretty" as const }) });
      const auth = authenticationToSend(tab.authentication);
      const execute = (request: Request) =>
        tab.sessionCookies && !tab.privateTab
          ? service.ExecuteSession(request, effective, auth, tab.secrets)
          : tab.secrets
            ? service.ExecuteWithVault(request, effective, auth)
            : service.Execute(request, effective, auth);
      const controller = new AbortController();
      pending.current = controller;
      const mine = () => pending.current === controller;
      // The call's own ID, by which its stream is read while it arrives.
      const call = callID();
      let ended = false;
      // A schema send reads its answer with the feature it loaded first.
      const answered: Promise<{ answer: Result; graphql?: GraphQL }> = schema
        ? loadGraphQL().then(async (graphql) => ({
            graphql,
            answer: await execute(schemaRequest(draft, graphql))(controller.signal),
          }))
        : execute(draft)(controller.signal, call).then((answer) => ({ answer }));
      const socket = !schema && isWebSocketURL(draft.URL, effective.Values);
      if (socket) {
        liveSocket.change(id, { call, total: 0, messages: [], open: false });
        void followSocket(
          id,
          service,
          call,
          () => ended,
          () => liveSocket.get(id).call !== call,
        );
      } else if (!schema) {
        liveStream.change(id, { call, total: 0, events: [] });
        void followStream(id, service, call, () => ended || !mine());
      }
      answered
        .then(
          ({ answer, graphql }) => {
            if (!mine() || graphql) release(service, answer.DownloadID);
            if (!mine()) return;
            if (graphql) {
              const read = schemaOf(answer, graphql);
              if ("error" in read) changeTab(id, { error: read.error });
              else graphqlSchema.change(id, { schema: read.schema });
              return;
            }
            changeTab(id, {
              source: sourceLabel(tab.environment, draft),
              result: answer,
              view: viewAfterSend(answer, tab.pin !== null),
            });
            if (!tab.privateTab) {
              changeHistory(tab.space, (entries) => [{ ...draft, sentAt: Date.now() }, ...entries].slice(0, 30));
            }
          },
          (failure) => mine() && changeTab(id, { error: errorText(failure) }),
        )
        .finally(() => {
          ended = true;
          if (liveStream.get(id).call === call) liveStream.change(id, { call: "", total: 0, events: [] });
          if (!mine()) return;
          pending.current = null;
          changeTab(id, { sending: false });
        });
    }

    function cancel() {
      const controller = pending.current;
      if (controller === null) return;
      pending.current = null;
      controller.abort();
      changeTab(latest.current.id, { sending: false, error: "Request cancelled" });
    }

    return { send, cancel };
  }, []);
}
