// Commits of each tab's workspace, counted by React's Profiler where it
// measures (development and test builds; production builds leave it be).
import type { ProfilerOnRenderCallback } from "react";

export const workspaceRenders = new Map<string, number>();

export const countRender: ProfilerOnRenderCallback = (id) =>
  workspaceRenders.set(id, (workspaceRenders.get(id) ?? 0) + 1);
