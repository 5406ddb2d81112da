import { describe, expect, it } from "vitest";
import { MOST_SCROLL_PX, ROW_PX, firstMatchFrom, matchAfter, pieces, rowAt, scrollFor, spacerHeight } from "./whole";

describe("whole-body scrolling", () => {
  it("maps scroll positions to rows one to one while the rows fit, and scales past that", () => {
    const small = { rows: 1000, viewport: 180 };
    expect(spacerHeight(small)).toBe(1000 * ROW_PX);
    expect(rowAt(small, 36 * ROW_PX)).toBeCloseTo(36);
    expect(scrollFor(small, 36)).toBeCloseTo(36 * ROW_PX);

    const huge = { rows: 50_000_000, viewport: 540 };
    expect(spacerHeight(huge)).toBe(MOST_SCROLL_PX);
    const bottom = MOST_SCROLL_PX - 540;
    expect(rowAt(huge, bottom)).toBeCloseTo(50_000_000 - 30);
    expect(rowAt(huge, bottom * 2)).toBeCloseTo(50_000_000 - 30);
    for (const row of [0, 1, 12_345_678, 49_999_970]) expect(rowAt(huge, scrollFor(huge, row))).toBeCloseTo(row, 3);
    expect(scrollFor(huge, -5)).toBe(0);
    expect(rowAt({ rows: 3, viewport: 540 }, 100)).toBe(0);
  });
});

describe("whole-body matches", () => {
  // Row, column, end row, end column: one on row 2, one from row 4 to row 6, two on row 9.
  const matches = [2, 1, 2, 3, 4, 5, 6, 2, 9, 0, 9, 1, 9, 4, 9, 6];

  it("finds the matches of a row and the next one after a place", () => {
    expect(firstMatchFrom(matches, 0)).toBe(0);
    expect(firstMatchFrom(matches, 5)).toBe(1);
    expect(firstMatchFrom(matches, 7)).toBe(2);
    expect(firstMatchFrom(matches, 10)).toBe(4);
    expect(matchAfter(matches, 2, 2)).toBe(1);
    expect(matchAfter(matches, 9, 1)).toBe(3);
    expect(matchAfter(matches, 9, 5)).toBe(0);
  });

  it("cuts a row into marked pieces, also for a match that spans rows", () => {
    expect(pieces("abcdef", 2, matches)).toEqual([
      { text: "a", match: -1 },
      { text: "bc", match: 0 },
      { text: "def", match: -1 },
    ]);
    expect(pieces("whole", 5, matches)).toEqual([{ text: "whole", match: 1 }]);
    expect(pieces("abcdef", 6, matches)).toEqual([
      { text: "ab", match: 1 },
      { text: "cdef", match: -1 },
    ]);
    expect(pieces("abcdefg", 9, matches)).toEqual([
      { text: "a", match: 2 },
      { text: "bcd", match: -1 },
      { text: "ef", match: 3 },
      { text: "g", match: -1 },
    ]);
    expect(pieces("", 1, matches)).toEqual([{ text: "", match: -1 }]);
  });
});
