import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { takeToken } from "./bridge/bridge";
import { applyTheme, storedChoice } from "./frame/Appearance";
import { App } from "./frame/App";
import "./frame/frame.css";

applyTheme(storedChoice(), window.matchMedia("(prefers-color-scheme: dark)").matches);
// The first calls need the token, so the page starts once it has it.
void takeToken().finally(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
