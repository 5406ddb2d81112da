// The page's entry: the theme applied before the first paint, the token
// taken (again when a restarted program changes it), then the app.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { takeToken } from "./bridge";
import { applyTheme, storedChoice } from "./frame";
import { App } from "./frame";
import { ErrorBoundary, loadCodeEditor } from "./shared";
import "./frame/frame.css";

applyTheme(storedChoice(), window.matchMedia("(prefers-color-scheme: dark)").matches);
// A restarted program prints a new address; opened in the same browser tab
// it changes only the fragment, and the page starts again with its token.
window.addEventListener("hashchange", () => {
  if (/(^#|&)(token|code)=/.test(location.hash)) void takeToken().finally(() => location.reload());
});
// The first calls need the token, so the page starts once it has it.
void takeToken().finally(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </StrictMode>,
  ),
);
// The code editor, most of the page's script, loads once the page has painted.
requestAnimationFrame(() => setTimeout(() => void loadCodeEditor(), 0));
