// The response panel: the tab's result in the viewer, behind a boundary of
// its own so that a view that fails leaves the editor working.
import { memo } from "react";
import { blankRequest } from "../bridge";
import { Viewer } from "../response";
import { ErrorBoundary } from "../shared";
import { changeTab, openTab, tabOf, useTab } from "../tabs";
import { useWorkbench } from "./context";

export const ResponsePanel = memo(function ResponsePanel({ shown }: { shown: boolean }) {
  const { id, service } = useWorkbench();
  const result = useTab(id, (tab) => tab.result);
  const source = useTab(id, (tab) => tab.source);
  const error = useTab(id, (tab) => tab.error);
  const sending = useTab(id, (tab) => tab.sending);
  const view = useTab(id, (tab) => tab.view);
  const pin = useTab(id, (tab) => tab.pin);
  const cookies = useTab(id, (tab) => tab.sessionCookies && !tab.privateTab);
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
          cookies={cookies}
          onCookiesOff={() => changeTab(id, { sessionCookies: false })}
        />
      </ErrorBoundary>
    </section>
  );
});
