// The virtual grid's numbers: how many equal columns fit, how tall a row is, and which rows are
// drawn for a scroll position.

export interface GridSizing {
  /** Minimum column width in automatic mode. */
  minColumnWidth: number;
  /** A fixed column count; 0 (or none) means automatic. */
  columns: number;
  gap: number;
  /** Preview height per column width. */
  aspect: number;
  /** Height of a card's body under its preview. */
  bodyHeight: number;
}

export const GRID_DEFAULTS: GridSizing = { minColumnWidth: 208, columns: 0, gap: 12, aspect: 0.75, bodyHeight: 96 };
/** The narrowest column a fixed count may give. */
export const MIN_FIXED_COLUMN_WIDTH = 120;
/** Inner margin of the scroll container on each side. */
export const GRID_PADDING = 16;

export interface GridLayout {
  columns: number;
  columnWidth: number;
  previewHeight: number;
  rowHeight: number;
  /** Row height plus gap. */
  stride: number;
  /** The most columns of the narrowest width that fit, for the screen's per-row control. */
  maxColumns: number;
}

export function columnsThatFit(width: number, minimum: number, gap: number): number {
  return Math.max(1, Math.floor((Math.max(width, minimum) + gap) / (minimum + gap)));
}

/** The layout for a usable width (the container's inner width less the margins). */
export function gridLayout(width: number, sizing: GridSizing): GridLayout {
  const { gap } = sizing;
  const fixed = sizing.columns > 0 ? Math.floor(sizing.columns) : 0;
  let usable: number;
  let columns: number;
  if (fixed > 0) {
    usable = Math.max(MIN_FIXED_COLUMN_WIDTH, width);
    columns = Math.min(fixed, columnsThatFit(usable, MIN_FIXED_COLUMN_WIDTH, gap));
  } else {
    usable = Math.max(sizing.minColumnWidth, width);
    columns = columnsThatFit(usable, sizing.minColumnWidth, gap);
  }
  const columnWidth = (usable - gap * (columns - 1)) / columns;
  const previewHeight = Math.round(columnWidth * sizing.aspect);
  const rowHeight = previewHeight + sizing.bodyHeight;
  return {
    columns,
    columnWidth,
    previewHeight,
    rowHeight,
    stride: rowHeight + gap,
    maxColumns: columnsThatFit(width, MIN_FIXED_COLUMN_WIDTH, gap),
  };
}

export function firstVisibleRow(scrollTop: number, stride: number): number {
  return Math.max(0, Math.floor(scrollTop / stride));
}

export interface DrawnRange {
  rows: number;
  firstRow: number;
  /** One past the last drawn row. */
  endRow: number;
  firstIndex: number;
  /** One past the last drawn item. */
  endIndex: number;
  /** Height of the whole list, whatever is drawn. */
  height: number;
}

/** The rows drawn for a scroll offset and a viewport height: the visible ones and the overscan. */
export function drawnRange(count: number, layout: GridLayout, scrollTop: number, viewport: number, overscan: number, gap: number): DrawnRange {
  const rows = Math.ceil(count / layout.columns);
  const first = firstVisibleRow(scrollTop, layout.stride);
  const visible = Math.ceil(viewport / layout.stride) + 1;
  const firstRow = Math.max(0, first - overscan);
  const endRow = Math.max(firstRow, Math.min(rows, first + visible + overscan));
  return {
    rows,
    firstRow,
    endRow,
    firstIndex: Math.min(count, firstRow * layout.columns),
    endIndex: Math.min(count, endRow * layout.columns),
    height: Math.max(0, rows * layout.stride - gap),
  };
}

/** The rows a scroll offset and a viewport height show, at least in part, and no others. */
export function shownRange(count: number, layout: GridLayout, scrollTop: number, viewport: number, gap: number): DrawnRange {
  const whole = drawnRange(count, layout, scrollTop, viewport, 0, gap);
  const last = Math.floor((Math.max(0, scrollTop) + Math.max(1, viewport) - 1) / layout.stride);
  const endRow = Math.max(whole.firstRow, Math.min(whole.endRow, last + 1));
  return { ...whole, endRow, endIndex: Math.min(count, endRow * layout.columns) };
}

/** Where an item of the list is placed (left and top inside the list, width and height). */
export function cellBox(index: number, layout: GridLayout, gap: number): { x: number; y: number; width: number; height: number } {
  const row = Math.floor(index / layout.columns);
  const column = index % layout.columns;
  return {
    x: Math.round(column * (layout.columnWidth + gap)),
    y: row * layout.stride,
    width: Math.floor(layout.columnWidth),
    height: layout.rowHeight,
  };
}
