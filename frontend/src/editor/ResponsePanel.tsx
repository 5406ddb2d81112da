// The response panel: the tab's result in the viewer, behind a boundary of
// its own so that a view that fails leaves the editor working.
import { memo } from "react";
import { blankRequest } from "../bridge";
import { Viewer } from "../response";
import { ErrorBoundary } from "../shared";
import { changeTab, openTab, tabOf, useTab } from "../tabs";
import { reloadEnvironments } from "./actions";
import { useWorkbench } from "./context";
import { liveSocket, liveStream } from "./state";

export const ResponsePanel = memo(function ResponsePanel({ shown }: { shown: boolean }) {
  const { id, service, resolved, defaults } = useWorkbench();
  const saved = useTab(id, (tab) => tab.environments.find((environment) => environment.Name === tab.environment));
  const result = useTab(id, (tab) => tab.result);
  const source = useTab(id, (tab) => tab.source);
  const error = useTab(id, (tab) => tab.error);
  const sending = useTab(id, (tab) => tab.sending);
  const view = useTab(id, (tab) => tab.view);
  const pin = useTab(id, (tab) => tab.pin);
  const cookies = useTab(id, (tab) => tab.sessionCookies && !tab.privateTab);
  const live = liveStream.use(id, (stream) => stream);
  const socket = liveSocket.use(id, (log) => log);
  return (
    <section className="response-panel">
      <ErrorBoundary onReset={() => changeTab(id, { view: "Pretty" })}>
        <Viewer
          result={result}
          source={source}
          error={error}
          sending={sending}
          view={view}
          setView={(next) => changeTab(id, { view: next })}
          pin={pin}
          setPin={(next) => changeTab(id, { pin: next })}
          download={(downloadID) => service.Download(downloadID)}
          whole={service}
          onError={(message) => changeTab(id, { error: message })}
          openLink={(url) => {
            const tab = tabOf(id);
            if (tab) openTab(tab.space, { ...blankRequest(), URL: url }, tab.privateTab);
          }}
          shown={shown}
          readEvents={service.StreamEvents}
          live={live}
          onStopStream={() => void service.StopStream(live.call).catch(() => undefined)}
          socket={socket}
          socketActions={{
            send: (kind, text) => service.SendMessage(socket.call, kind, text),
            sendFile: async () => {
              const chosen = await service.ChooseFile();
              if (chosen !== null) await service.SendFile(socket.call, chosen.ID);
            },
            close: (code, reason) => service.CloseSocket(socket.call, code, reason),
          }}
          keepCapture={
            resolved && saved !== undefined
              ? (name, value) =>
                  service
                    .SaveEnvironment({ ...saved, Values: { ...saved.Values, [name]: value } })
                    .then(() => reloadEnvironments(id, service, defaults))
              : undefined
          }
          cookies={cookies}
          onCookiesOff={() => changeTab(id, { sessionCookies: false })}
        />
      </ErrorBoundary>
    </section>
  );
});
