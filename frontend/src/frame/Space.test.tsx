// A key press renders the tab it lands in and no other.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, expect, test, vi } from "vitest";
import { startSpace } from "../tabs";
import { workspaceRenders } from "./renders";
import { Space } from "./Space";

beforeAll(() => {
  // jsdom lays nothing out; the code editor measures ranges.
  const rect = { x: 0, y: 0, top: 0, left: 0, bottom: 0, right: 0, width: 0, height: 0, toJSON: () => ({}) };
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => rect as DOMRect;
  Element.prototype.scrollIntoView = () => undefined;
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(JSON.stringify({ value: [] }))),
  );
});
afterEach(cleanup);

const visibleURL = () =>
  screen.getAllByLabelText("Request URL").find((field) => field.closest("main")?.hidden === false)!;

test("typing in one tab renders no hidden tab", async () => {
  startSpace("");
  render(<Space space="" active kept={false} keysBlocked={false} picker={null} />);
  for (let i = 0; i < 4; i++) fireEvent.click(screen.getByRole("button", { name: "New tab" }));
  await act(async () => undefined);
  const tabs = screen.getAllByRole("tab");
  expect(tabs).toHaveLength(5);
  const before = new Map(workspaceRenders);
  const field = visibleURL();
  let typed = "";
  for (const key of "http://127.0.0.1:8080/users/1") {
    typed += key;
    fireEvent.change(field, { target: { value: typed } });
  }
  await act(async () => undefined);
  expect(visibleURL()).toHaveProperty("value", typed);
  const grew = [...workspaceRenders].filter(([id, count]) => count !== before.get(id)).map(([id]) => id);
  // Only the tab in view, the last one opened.
  expect(grew).toHaveLength(1);
  expect(Math.max(...grew.map(Number))).toBe(Math.max(...[...before.keys()].map(Number)));
});
