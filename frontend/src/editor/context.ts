// What every part of one workspace shares besides its tab's state: the
// service, the environment in effect and the panel layout.
import { createContext, useContext } from "react";
import type { Environment, Service } from "../bridge";
import type { Layout } from "./Divider";

export interface Panels {
  layout: Layout;
  setLayout: (layout: Layout) => void;
  split: number;
  setSplit: (value: number) => void;
  width: number;
  setWidth: (value: number) => void;
  windowHeight: number;
}

export interface Workbench {
  id: number;
  service: Service;
  // The selected environment over the space defaults.
  effective: Environment;
  // The selected environment still exists.
  resolved: boolean;
  // Environment names marked as production in this space, and its defaults.
  production: string[];
  setProduction: (marks: string[]) => void;
  defaults: string;
  setDefaults: (name: string) => void;
  panels: Panels;
  send: (schema?: boolean, confirmed?: boolean) => void;
  cancel: () => void;
}

export const WorkbenchContext = createContext<Workbench | null>(null);

export function useWorkbench(): Workbench {
  const workbench = useContext(WorkbenchContext);
  if (workbench === null) throw new Error("A workspace part is outside its workspace");
  return workbench;
}
