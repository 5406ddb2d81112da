import { describe, expect, it } from "vitest";
import { matchingCommands, movedHighlight } from "./palette";

const commands = ["New request", "New private request", "Show Body", "GET Users/Me"].map((name) => ({
  name,
  shortcut: "",
  run: () => undefined,
}));

describe("the palette's search and highlight", () => {
  it.each([
    ["", ["New request", "New private request", "Show Body", "GET Users/Me"]],
    ["NEW", ["New request", "New private request"]],
    ["users/m", ["GET Users/Me"]],
    ["zzz", []],
  ])("%j finds %j", (search, names) => {
    expect(matchingCommands(commands, search).map((command) => command.name)).toEqual(names);
  });

  it.each([
    [0, 1, 4, 1],
    [3, 1, 4, 0],
    [0, -1, 4, 3],
    [0, 1, 0, 0],
  ])("from %i by %i among %i goes to %i", (at, step, count, to) => {
    expect(movedHighlight(at, step, count)).toBe(to);
  });
});
