// The JSON tree: the root open, every other node closed, 80 children at a time.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useMemo, useState } from "react";
import { type TreeNode, childCount, childPath, childrenOf, nodeText, rootNode } from "./tree";
import { copyText } from "./views";

const PAGE = 80;

interface NodeProps {
  text: string;
  node: TreeNode;
  path: string;
  open: boolean;
  onCopy: (what: "Path" | "Value", text: string) => void;
}

function NodeLine({ text, node, path, open: startOpen, onCopy }: NodeProps) {
  const [open, setOpen] = useState(startOpen);
  const [shown, setShown] = useState(PAGE);
  const children = useMemo(() => (open ? childrenOf(text, node, shown + 1) : []), [open, text, node, shown]);
  const leaf = node.kind === "leaf";
  return (
    <li>
      <div className="tree-line">
        <button
          className="icon-button tree-toggle"
          disabled={leaf}
          aria-expanded={leaf ? undefined : open}
          aria-label={`${open ? "Collapse" : "Expand"} ${path}`}
          onClick={() => setOpen(!open)}
        >
          {leaf ? <span className="tree-leaf" /> : open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
          <span className="tree-name">{node.name}</span>
        </button>
        {leaf ? (
          <span className="tree-value code">{nodeText(text, node)}</span>
        ) : (
          <span className="note">
            {node.kind} · {childCount(text, node)}
          </span>
        )}
        <button className="text-button" onClick={() => onCopy("Path", path)}>
          Path
        </button>
        <button className="text-button" onClick={() => onCopy("Value", nodeText(text, node))}>
          Value
        </button>
      </div>
      {open && children.length > 0 && (
        <ul className="tree">
          {children.slice(0, shown).map((child) => (
            <NodeLine
              key={child.start}
              text={text}
              node={child}
              path={childPath(node, path, child)}
              open={false}
              onCopy={onCopy}
            />
          ))}
          {children.length > shown && (
            <li>
              <button className="text-button" onClick={() => setShown(shown + PAGE)}>
                Show more
              </button>
            </li>
          )}
        </ul>
      )}
    </li>
  );
}

export function TreeView({ body }: { body: string }) {
  const root = useMemo(() => rootNode(body), [body]);
  const [status, setStatus] = useState("");
  if (root === null) return <p className="error view-note">Invalid JSON. Check the raw response.</p>;
  const copy = (what: "Path" | "Value", text: string) =>
    copyText(text).then(
      () => setStatus(`${what} copied`),
      () => setStatus("Could not copy to the clipboard"),
    );
  return (
    <div className="tree-view">
      <p className="status" role="status">
        {status}
      </p>
      <ul className="tree tree-root">
        <NodeLine text={body} node={root} path="$" open onCopy={copy} />
      </ul>
    </div>
  );
}
