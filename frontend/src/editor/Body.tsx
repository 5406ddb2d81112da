// The Body section's editors, one per payload mode, and the file button.
import { Plus, Trash2, X } from "lucide-react";
import { type RefObject, Suspense, lazy, useState } from "react";
import { errorText } from "../bridge";
import type { Attachment, FormField, Payload, Request } from "../bridge";
import { CodeEditor, type CodeEditorHandle } from "../shared";
import { payloadOf } from "./rows";

// The GraphQL editor and its schema tools are loaded when first shown.
export const GraphQLBody = lazy(() => import("./GraphQLBody").then((module) => ({ default: module.GraphQLBody })));
export const SchemaTools = lazy(() => import("./GraphQLBody").then((module) => ({ default: module.SchemaTools })));

export function fileLabel(file: Attachment | null): string {
  if (file === null || (file.ID === "" && file.Name === "")) return "Choose file";
  if (file.ID === "") return `${file.Name} · Reselect`;
  return `${file.Name} · ${file.Size.toLocaleString("en-US")} B`;
}

interface FileButtonProps {
  file: Attachment | null;
  choose: () => Promise<Attachment | null>;
  onChosen: (file: Attachment) => void;
  label?: string;
}

export function FileButton({ file, choose, onChosen, label }: FileButtonProps) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const press = () => {
    setFailure("");
    setBusy(true);
    choose()
      .then(
        (chosen) => chosen && onChosen(chosen),
        (error) => setFailure(errorText(error)),
      )
      .finally(() => setBusy(false));
  };
  return (
    <button
      className="file-button code"
      title={file?.Name || "Choose file"}
      aria-label={label}
      disabled={busy}
      onClick={press}
    >
      {failure || fileLabel(file)}
    </button>
  );
}

interface Props {
  request: Request;
  onChange: (request: Request) => void;
  chooseFile: () => Promise<Attachment | null>;
  variables: Record<string, string>;
  editor: RefObject<CodeEditorHandle>;
  // Hidden tabs keep no editor views.
  shown: boolean;
}

const emptyField = (): FormField => ({ Name: "", Value: "", FileText: false, File: null, Disabled: false });

function FieldRows({ request, onChange, chooseFile, mode }: Props & { mode: "form" | "multipart" }) {
  const payload = payloadOf(request);
  const key = mode === "form" ? "Form" : "Multipart";
  const fields = payload[key];
  const set = (next: FormField[]) => onChange({ ...request, Payload: { ...payload, [key]: next } });
  const change = (index: number, field: Partial<FormField>) =>
    set(fields.map((item, at) => (at === index ? { ...item, ...field } : item)));
  const newFile = { ...emptyField(), File: { ID: "", Name: "", Size: 0 }, FileText: mode === "form" };
  return (
    <div className="section-body">
      <div className="section-title">
        <h3>{mode === "form" ? "URL-encoded form" : "Multipart form"}</h3>
        <button className="text-button" onClick={() => set([...fields, emptyField()])}>
          <Plus size={14} aria-hidden /> Add field
        </button>
        <button className="text-button" onClick={() => set([...fields, newFile])}>
          <Plus size={14} aria-hidden /> {mode === "form" ? "Add text file" : "Add file"}
        </button>
      </div>
      <div className="rows">
        {fields.map((field, index) => {
          const n = index + 1;
          return (
            <div className="row" key={index}>
              <input
                type="checkbox"
                aria-label={`Enable field ${n}`}
                checked={!field.Disabled}
                onChange={() => change(index, { Disabled: !field.Disabled })}
              />
              <input
                className="code"
                aria-label={`Field ${n} name`}
                placeholder="Name"
                spellCheck={false}
                autoComplete="off"
                value={field.Name}
                onChange={(e) => change(index, { Name: e.target.value })}
              />
              {field.File ? (
                <FileButton file={field.File} choose={chooseFile} onChosen={(file) => change(index, { File: file })} />
              ) : (
                <input
                  className="code"
                  aria-label={`Field ${n} value`}
                  placeholder="Value"
                  spellCheck={false}
                  autoComplete="off"
                  value={field.Value}
                  onChange={(e) => change(index, { Value: e.target.value })}
                />
              )}
              <button
                className="icon-button"
                title={`Remove field ${n}`}
                aria-label={`Remove field ${n}`}
                onClick={() => set(fields.filter((_, at) => at !== index))}
              >
                <Trash2 size={14} aria-hidden />
              </button>
            </div>
          );
        })}
      </div>
      <p className="note">
        Vantrel sets Content-Type automatically.{" "}
        {mode === "multipart"
          ? "Use repeated names for multiple files. Reselect files after restarting."
          : "Text files must be UTF-8 and total at most 2 MiB. Reselect after restart."}
      </p>
    </div>
  );
}

export function BodySection(props: Props) {
  const { request, onChange, chooseFile, variables, editor, shown } = props;
  const payload = payloadOf(request);
  const setPayload = (change: Partial<Payload>) => onChange({ ...request, Payload: { ...payload, ...change } });
  switch (payload.Mode) {
    case "none":
      return (
        <p className="note section-body">This request will be sent without a body. Other body drafts are retained.</p>
      );
    case "binary":
      return (
        <div className="section-body">
          <div className="row">
            <FileButton file={payload.Binary} choose={chooseFile} onChosen={(file) => setPayload({ Binary: file })} />
            {payload.Binary && (
              <button
                className="icon-button"
                title="Remove file"
                aria-label="Remove file"
                onClick={() => setPayload({ Binary: null })}
              >
                <X size={14} aria-hidden />
              </button>
            )}
          </div>
          <p className="note">
            The file is sent as the entire body. Set Content-Type in Headers to override the file type. Reselect files
            after restarting.
          </p>
        </div>
      );
    case "form":
    case "multipart":
      return <FieldRows {...props} mode={payload.Mode} />;
    case "graphql":
      return (
        <Suspense fallback={null}>
          <GraphQLBody payload={payload} setPayload={setPayload} />
        </Suspense>
      );
    default:
      // Tab indents here; the hint says how keyboard users leave.
      return (
        <div className="body-editor">
          <CodeEditor
            ref={editor}
            label="Request body"
            active={shown}
            format={payload.Format}
            value={request.Body}
            variables={variables}
            onChange={(text) => onChange({ ...request, Body: text })}
          />
          <span className="tab-hint note" aria-hidden>
            Press Escape, then Tab, to leave the editor
          </span>
        </div>
      );
  }
}
