// The request panel: the section buttons, their tools, and the section shown.
import { Braces, Search } from "lucide-react";
import { type RefObject, Suspense, forwardRef, memo } from "react";
import { SessionControls, openVariablesDialog } from "../environments";
import { FilterView } from "../response";
import { type CodeEditorHandle, keyHint, prettyJSON, useScrollEdges } from "../shared";
import { SECTIONS, changeTab, useSpace, useTab } from "../tabs";
import { errorText } from "../bridge";
import { editBody, editRequest, openDialog, setDraft } from "./actions";
import { BodySection, SchemaTools } from "./Body";
import { stackedHeight } from "./Divider";
import { useWorkbench } from "./context";
import { collectionOf, isWebSocketURL, marks } from "./request";
import { MessagesSection } from "./Messages";
import { liveSocket } from "./state";
import { BODY_TYPES, bodyType, payloadOf, textMode, withBodyType } from "./rows";
import { HeadersSection, ParamsSection } from "./Rows";
import { ChecksSection } from "./Checks";
import { AuthSection, OptionsSection, PreviewSection } from "./Sections";

function BodyTools({ bodyEditor }: { bodyEditor: RefObject<CodeEditorHandle> }) {
  const { id } = useWorkbench();
  const draft = useTab(id, (tab) => tab.draft);
  const sending = useTab(id, (tab) => tab.sending);
  const payload = payloadOf(draft);
  const canSearch = textMode(draft) && draft.Body !== "";
  const canFormat = canSearch && (payload.Format === "" || payload.Format === "json");
  return (
    <>
      <select
        aria-label="Body type"
        value={bodyType(draft)}
        onChange={(e) => editBody(id, withBodyType(draft, e.target.value))}
      >
        {BODY_TYPES.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      {canSearch && (
        <button
          className="icon-button"
          title={`Find and replace (${keyHint("⌘F")})`}
          aria-label="Find and replace"
          onClick={() => bodyEditor.current?.openSearch()}
        >
          <Search size={14} aria-hidden />
        </button>
      )}
      {payload.Mode === "graphql" && (
        <Suspense fallback={null}>
          <SchemaTools />
        </Suspense>
      )}
      {canFormat && (
        <button
          className="text-button"
          disabled={sending}
          onClick={() => setDraft(id, { ...draft, Body: prettyJSON(draft.Body) })}
        >
          <Braces size={14} aria-hidden /> Format
        </button>
      )}
    </>
  );
}

function KeychainButton() {
  const { id, resolved } = useWorkbench();
  const sending = useTab(id, (tab) => tab.sending);
  const url = useTab(id, (tab) => tab.draft.URL);
  return (
    <button
      className="text-button"
      disabled={sending || url === "" || !resolved}
      onClick={() => openVariablesDialog(id, "Keychain")}
    >
      Keychain
    </button>
  );
}

function SectionRow({ bodyEditor }: { bodyEditor: RefObject<CodeEditorHandle> }) {
  const { id } = useWorkbench();
  const section = useTab(id, (tab) => tab.section);
  const secrets = useTab(id, (tab) => tab.secrets);
  const draft = useTab(id, (tab) => tab.draft);
  const authentication = useTab(id, (tab) => tab.authentication);
  const cookies = useTab(id, (tab) => tab.sessionCookies && !tab.privateTab);
  const sectionMarks = marks(draft, authentication, cookies);
  const { effective } = useWorkbench();
  // A WebSocket has messages where a request has a body.
  const socket = isWebSocketURL(draft.URL, effective.Values);
  return (
    <div className="section-row" aria-label="Request sections">
      {SECTIONS.map((name) => (
        <button
          key={name}
          className="section-button"
          aria-pressed={section === name}
          data-marked={sectionMarks.has(name)}
          onClick={() => changeTab(id, { section: name })}
        >
          {name === "Body" && socket ? "Messages" : name}
          {sectionMarks.has(name) && <span className="mark" aria-hidden />}
        </button>
      ))}
      <span className="section-tools">
        {section === "Headers" && <KeychainButton />}
        {section === "Headers" && (
          <label className="check">
            <input type="checkbox" checked={secrets} onChange={(e) => changeTab(id, { secrets: e.target.checked })} />
            Enable secrets
          </label>
        )}
        {section === "Body" && !socket && <BodyTools bodyEditor={bodyEditor} />}
      </span>
    </div>
  );
}

function SectionEditor({ bodyEditor, shown }: { bodyEditor: RefObject<CodeEditorHandle>; shown: boolean }) {
  const { id, service, effective, resolved } = useWorkbench();
  const section = useTab(id, (tab) => tab.section);
  const draft = useTab(id, (tab) => tab.draft);
  const authentication = useTab(id, (tab) => tab.authentication);
  const notice = useTab(id, (tab) => tab.authNotice);
  const sending = useTab(id, (tab) => tab.sending);
  const privateTab = useTab(id, (tab) => tab.privateTab);
  const cookies = useTab(id, (tab) => tab.sessionCookies);
  const savedFavorite = useTab(id, (tab) => tab.original.Favorite);
  const edit = (next: typeof draft) => editRequest(id, next);
  const space = useTab(id, (tab) => tab.space);
  const library = useSpace(space, (state) => state.library);
  const open = liveSocket.use(id, (log) => log.open);
  switch (section) {
    case "Checks":
      return (
        <ChecksSection
          request={draft}
          onChange={(next) => setDraft(id, next)}
          names={library.map((request) => request.Name)}
          variables={effective.Values}
        />
      );
    case "Params":
      return <ParamsSection request={draft} onChange={edit} />;
    case "Headers":
      return <HeadersSection request={draft} onChange={edit} />;
    case "Auth":
      return (
        <AuthSection
          authentication={authentication}
          onChange={(next) =>
            changeTab(
              id,
              next.Mode !== authentication.Mode ? { authentication: next, authNotice: "" } : { authentication: next },
            )
          }
          onDraftChange={(next) => setDraft(id, next)}
          notice={notice}
          collection={collectionOf(draft.Name)}
          resolved={resolved}
          draft={draft}
          environment={effective}
          service={service}
          onStore={() => openDialog(id, "Store")}
          onForget={() => openDialog(id, "Forget")}
        />
      );
    case "Options":
      return (
        <OptionsSection
          draft={draft}
          savedFavorite={savedFavorite}
          onChange={(next) => setDraft(id, next)}
          sending={sending}
        >
          <SessionControls
            service={service}
            draft={draft}
            environment={effective}
            sending={sending}
            privateTab={privateTab}
            cookies={cookies}
            setCookies={(on) => changeTab(id, { sessionCookies: on })}
          />
        </OptionsSection>
      );
    case "Preview":
      return (
        <PreviewSection
          draft={draft}
          environment={effective}
          authentication={authentication}
          resolved={resolved}
          service={service}
          filterView={(head, body) => <FilterView headers={head} body={body} />}
        />
      );
    default:
      if (isWebSocketURL(draft.URL, effective.Values)) {
        return (
          <MessagesSection
            request={draft}
            onChange={(next) => setDraft(id, next)}
            send={
              open
                ? (message) =>
                    void service
                      .SendMessage(liveSocket.get(id).call, message.Kind, message.Text)
                      .catch((failure: unknown) => changeTab(id, { error: errorText(failure) }))
                : undefined
            }
          />
        );
      }
      return (
        <BodySection
          request={draft}
          onChange={(next) => editBody(id, next)}
          chooseFile={() => service.ChooseFile()}
          variables={effective.Values}
          editor={bodyEditor}
          shown={shown}
        />
      );
  }
}

interface Props {
  bodyEditor: RefObject<CodeEditorHandle>;
  shown: boolean;
}

export const RequestPanel = memo(
  forwardRef<HTMLDivElement, Props>(function RequestPanel({ bodyEditor, shown }, area) {
    const { id, panels } = useWorkbench();
    const { layout } = panels;
    // The editor is often shorter than its section: a fade says there is more.
    const section = useTab(id, (tab) => tab.section);
    const edges = useScrollEdges<HTMLDivElement>("y", [section]);
    return (
      // The stacked divider measures from the panel's top.
      <section className="request-panel" ref={area} style={layout === "stacked" ? {} : { width: `${panels.width}%` }}>
        <SectionRow bodyEditor={bodyEditor} />
        {/* The share is the editor's own height, below the section row. */}
        <div
          ref={edges.ref}
          className={`section-area${edges.className}`}
          style={layout === "stacked" ? { flex: "none", height: stackedHeight(panels.split, panels.windowHeight) } : {}}
        >
          <SectionEditor bodyEditor={bodyEditor} shown={shown} />
        </div>
      </section>
    );
  }),
);
