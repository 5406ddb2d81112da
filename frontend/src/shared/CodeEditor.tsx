// The one code editor of the page: bodies, previews and responses. CodeMirror
// is most of the page's script, so it is loaded when the page has painted,
// or when an editor is first shown, whichever comes first.
import { Suspense, forwardRef, lazy } from "react";

export interface CodeEditorHandle {
  openSearch(): void;
}

export interface CodeEditorProps {
  value: string;
  format?: string;
  onChange?: (text: string) => void;
  disabled?: boolean;
  variables?: Record<string, string>;
  label?: string;
  // Inactive editors (in hidden tabs) keep no view: an editable one keeps its
  // state for undo, a read-only one only where it was scrolled to.
  active?: boolean;
}

export const loadCodeEditor = () => import("./CodeEditorView");

// Pure, so that a worker using the shared pieces carries no editor chunk.
const View = /* @__PURE__ */ lazy(() => loadCodeEditor().then((module) => ({ default: module.CodeEditorView })));

export const CodeEditor = /* @__PURE__ */ forwardRef<CodeEditorHandle, CodeEditorProps>(
  function CodeEditor(props, handle) {
    return (
      <Suspense fallback={<div className="code-editor" />}>
        <View {...props} ref={handle} />
      </Suspense>
    );
  },
);
