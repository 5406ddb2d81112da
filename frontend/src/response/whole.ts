// The arithmetic of the whole-body view: which rows a scroll position shows
// when the body has more rows than a browser can give pixels, which matches
// fall on a row, and how a row's text is cut into marked pieces.

export const ROW_PX = 18;
// Browsers cap an element's height (about 33 million pixels in Chromium and
// WebKit): past this, scrolling is scaled instead.
export const MOST_SCROLL_PX = 8_000_000;
export const BLOCK_ROWS = 200;

export interface Span {
  rows: number;
  viewport: number;
}

export const spacerHeight = ({ rows }: Span) => Math.min(rows * ROW_PX, MOST_SCROLL_PX);

const maxFirst = ({ rows, viewport }: Span) => Math.max(0, rows - viewport / ROW_PX);
const maxScroll = (span: Span) => Math.max(0, spacerHeight(span) - span.viewport);

// The first row at a scroll position, with a fraction.
export function rowAt(span: Span, scrollTop: number): number {
  const scroll = maxScroll(span);
  return scroll > 0 ? (Math.min(scrollTop, scroll) / scroll) * maxFirst(span) : 0;
}

// The scroll position that shows `row` first.
export function scrollFor(span: Span, row: number): number {
  const first = maxFirst(span);
  return first > 0 ? (Math.min(Math.max(row, 0), first) / first) * maxScroll(span) : 0;
}

// Matches are kept as four numbers each: row, column, end row, end column,
// in body order. The index of the first that ends on or after `row`.
export function firstMatchFrom(matches: ArrayLike<number>, row: number): number {
  let low = 0;
  let high = matches.length / 4;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (matches[middle * 4 + 2] < row) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The first match at or after (row, column), wrapping round to the first.
export function matchAfter(matches: ArrayLike<number>, row: number, column: number): number {
  const count = matches.length / 4;
  for (let i = firstMatchFrom(matches, row); i < count; i++) {
    if (matches[i * 4] > row || (matches[i * 4] === row && matches[i * 4 + 1] >= column)) return i;
  }
  return 0;
}

export interface Piece {
  text: string;
  match: number; // the match's index, or -1
}

// A row's text cut where matches start and end on it.
export function pieces(text: string, row: number, matches: ArrayLike<number>): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  const count = matches.length / 4;
  for (let i = firstMatchFrom(matches, row); i < count && matches[i * 4] <= row; i++) {
    const start = matches[i * 4] < row ? 0 : matches[i * 4 + 1];
    const end = matches[i * 4 + 2] > row ? text.length : matches[i * 4 + 3];
    if (start > at) out.push({ text: text.slice(at, start), match: -1 });
    if (end > start) out.push({ text: text.slice(start, end), match: i });
    at = Math.max(at, end);
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), match: -1 });
  return out;
}
