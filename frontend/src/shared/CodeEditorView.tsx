// The code editor itself, loaded on first use (CodeEditor.tsx). It only
// renders what is in view, so multi-megabyte texts stay fluid.
import {
  type Completion,
  type CompletionContext,
  autocompletion,
  closeBrackets,
  closeBracketsKeymap,
} from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { json } from "@codemirror/lang-json";
import { xml } from "@codemirror/lang-xml";
import { yaml } from "@codemirror/lang-yaml";
import {
  HighlightStyle,
  bracketMatching,
  foldGutter,
  foldKeymap,
  indentOnInput,
  syntaxHighlighting,
} from "@codemirror/language";
import { highlightSelectionMatches, openSearchPanel, search, searchKeymap } from "@codemirror/search";
import { Annotation, Compartment, EditorState, type Extension } from "@codemirror/state";
import { oneDarkTheme } from "@codemirror/theme-one-dark";
import {
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  placeholder as placeholderText,
} from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { useDarkTheme } from "./theme";

import type { CodeEditorHandle, CodeEditorProps as Props } from "./CodeEditor";

const lightStyle = HighlightStyle.define([
  { tag: tags.propertyName, color: "#5046cf" },
  { tag: tags.string, color: "#087657" },
  { tag: [tags.number, tags.bool, tags.null], color: "#b2520b" },
  { tag: [tags.tagName, tags.keyword], color: "#7a3e9d" },
  { tag: tags.attributeName, color: "#5046cf" },
  { tag: tags.comment, color: "#647086" },
]);
const darkStyle = HighlightStyle.define([
  { tag: tags.propertyName, color: "#9cd0ff" },
  { tag: tags.string, color: "#a8e6a1" },
  { tag: [tags.number, tags.bool, tags.null], color: "#ffc58f" },
  { tag: [tags.tagName, tags.keyword], color: "#d7a8ff" },
  { tag: tags.attributeName, color: "#9cd0ff" },
  { tag: tags.comment, color: "#aab3ca" },
]);
const lightTheme = EditorView.theme({
  "&": { backgroundColor: "white", color: "#212737" },
  ".cm-gutters": { backgroundColor: "white", color: "#647086", borderRight: "1px solid #e1e4ec" },
  ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "#f3f4fa" },
});
const frame = EditorView.theme({
  "&": { height: "100%", fontSize: "13px" },
  ".cm-scroller": { fontFamily: "var(--code-font)", lineHeight: "1.65" },
  "&.cm-focused": { outline: "none" },
  // A hint, in the page's muted colour, which reads in both themes.
  ".cm-placeholder": { color: "var(--muted)" },
});

// Line numbers as readable as the page's muted text.
const darkGutters = EditorView.theme({ ".cm-gutters": { color: "#aab3ca" } }, { dark: true });

export const theme = (isDark: boolean): Extension => [
  frame,
  isDark ? [darkGutters, oneDarkTheme, syntaxHighlighting(darkStyle)] : [lightTheme, syntaxHighlighting(lightStyle)],
];

export const language = (format: string): Extension =>
  format === "raw" ? [] : format === "xml" ? xml() : format === "yaml" ? yaml() : json();

const placeholderFor = (format: string) => (format ? `Enter ${format.toUpperCase()}` : "Enter JSON or plain text");

// Marks the document replacements that come from outside.
const outside = Annotation.define<boolean>();

// "{{" and a partial name before the cursor offers every matching variable.
function variableCompletion(values: () => Record<string, string>) {
  return (context: CompletionContext) => {
    const typed = context.matchBefore(/\{\{[^{}\n]*$/);
    if (typed === null) return null;
    const after = context.state.sliceDoc(context.pos, context.pos + 2);
    const closing = after.startsWith("}}") ? 2 : after.startsWith("}") ? 1 : 0;
    const prefix = typed.text.toLowerCase();
    const options: Completion[] = Object.keys(values())
      .map((name) => `{{${name}}}`)
      .filter((offered) => offered.toLowerCase().startsWith(prefix))
      .map((offered) => ({
        label: offered,
        apply: (view: EditorView, _c: Completion, from: number, to: number) =>
          view.dispatch({
            changes: { from, to: to + closing, insert: offered },
            selection: { anchor: from + offered.length },
          }),
      }));
    return { from: typed.from, options, filter: false };
  };
}

export const CodeEditorView = forwardRef<CodeEditorHandle, Props>(function CodeEditorView(
  { value, format = "", onChange, disabled = false, variables, label, active = true },
  handle,
) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const shown = useRef(value);
  const changed = useRef(onChange);
  changed.current = onChange;
  const values = useRef(variables ?? {});
  values.current = variables ?? {};
  const dark = useDarkTheme();
  const editable = onChange !== undefined && !disabled;
  const completing = editable && variables !== undefined;
  const compartments = useRef({
    language: new Compartment(),
    theme: new Compartment(),
    editing: new Compartment(),
    placeholder: new Compartment(),
  });

  const editing = (on: boolean, complete: boolean): Extension => [
    EditorView.editable.of(on),
    EditorState.readOnly.of(!on),
    // A read-only text still takes the focus, for its search keys and scrolling.
    on ? [] : EditorView.contentAttributes.of({ tabindex: "0" }),
    on ? [highlightActiveLine(), highlightActiveLineGutter()] : [],
    complete ? autocompletion({ override: [variableCompletion(() => values.current)], icons: false }) : [],
  ];

  const kept = useRef<{ state: EditorState | null; scroll: number }>({ state: null, scroll: 0 });
  const extensions = (): Extension[] => {
    const { language: lang, theme: look, editing: edit, placeholder } = compartments.current;
    return [
      lineNumbers(),
      foldGutter(),
      history(),
      indentOnInput(),
      bracketMatching(),
      closeBrackets(),
      highlightSelectionMatches(),
      search({ top: true }),
      EditorView.lineWrapping,
      keymap.of([
        ...closeBracketsKeymap,
        ...defaultKeymap,
        ...searchKeymap,
        ...historyKeymap,
        ...foldKeymap,
        indentWithTab,
      ]),
      lang.of(language(format)),
      look.of(theme(dark)),
      edit.of(editing(editable, completing)),
      placeholder.of(placeholderText(placeholderFor(format))),
      EditorView.contentAttributes.of(label ? { "aria-label": label } : {}),
      EditorView.updateListener.of((update) => {
        if (!update.docChanged || update.transactions.some((t) => t.annotation(outside))) return;
        shown.current = update.state.doc.toString();
        changed.current?.(shown.current);
      }),
    ];
  };

  useEffect(() => {
    if (!active) return;
    const { language: lang, theme: look, editing: edit, placeholder } = compartments.current;
    const { state, scroll } = kept.current;
    const created = new EditorView({
      parent: host.current!,
      state: state ?? EditorState.create({ doc: value, extensions: extensions() }),
    });
    if (state !== null) {
      // What changed while hidden: the text and the settings.
      created.dispatch({
        effects: [
          lang.reconfigure(language(format)),
          look.reconfigure(theme(dark)),
          edit.reconfigure(editing(editable, completing)),
          placeholder.reconfigure(placeholderText(placeholderFor(format))),
        ],
        ...(state.doc.toString() === value
          ? {}
          : { changes: { from: 0, to: state.doc.length, insert: value }, annotations: outside.of(true) }),
      });
    }
    shown.current = value;
    if (scroll > 0)
      created.requestMeasure({
        read: () => undefined,
        write: (_, measured) => (measured.scrollDOM.scrollTop = scroll),
      });
    view.current = created;
    // The closures reach the view through the ref only: React keeps an old
    // cleanup with its fibers, and with it whatever it closes over, such as
    // a destroyed view with its document and its parse.
    return () => {
      const current = view.current;
      if (current === null) return;
      kept.current = { state: editable ? current.state : null, scroll: current.scrollDOM.scrollTop };
      current.destroy();
      view.current = null;
    };
    // The view is made when the editor becomes active; later changes go
    // through the compartments below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);

  useEffect(() => {
    const current = view.current;
    if (!current || value === shown.current) return;
    shown.current = value;
    current.dispatch({
      changes: { from: 0, to: current.state.doc.length, insert: value },
      annotations: outside.of(true),
    });
  }, [value]);

  useEffect(() => {
    const { language: lang, placeholder } = compartments.current;
    view.current?.dispatch({
      effects: [lang.reconfigure(language(format)), placeholder.reconfigure(placeholderText(placeholderFor(format)))],
    });
  }, [format]);
  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.theme.reconfigure(theme(dark)) });
  }, [dark]);
  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.editing.reconfigure(editing(editable, completing)) });
  }, [editable, completing]);

  useImperativeHandle(handle, () => ({
    openSearch() {
      if (!view.current) return;
      openSearchPanel(view.current);
      view.current.dom.querySelector<HTMLInputElement>(".cm-search input[name=search]")?.focus();
    },
  }));

  return <div className="code-editor" ref={host} />;
});
