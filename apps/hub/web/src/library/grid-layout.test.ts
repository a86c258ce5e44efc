import { describe, expect, it } from "vitest";
import { cellBox, drawnRange, GRID_DEFAULTS, gridLayout, shownRange } from "./grid-layout";

const SCREEN = { ...GRID_DEFAULTS, bodyHeight: 88 };

describe("grid layout", () => {
  it("fits 4 columns of 233 pixels into a 1,000-pixel container", () => {
    expect(gridLayout(1000 - 32, SCREEN)).toEqual({
      columns: 4,
      columnWidth: 233,
      previewHeight: 175,
      rowHeight: 263,
      stride: 275,
      maxColumns: 7,
    });
  });

  it("follows the table of widths and fixed counts", () => {
    // [usable width, fixed count, columns, column width, maxColumns]
    const cases: Array<[number, number, number, number, number]> = [
      [500, 10, 3, (500 - 24) / 3, 3],
      [500, 2, 2, 244, 3],
      [100, 0, 1, 208, 1],
      [100, 4, 1, 120, 1],
      [0, 0, 1, 208, 1],
      [208, 0, 1, 208, 1],
      [428, 0, 2, 208, 3],
      [427, 0, 1, 427, 3],
      [968, 4.7, 4, 233, 7],
    ];
    for (const [width, columns, expected, columnWidth, maxColumns] of cases) {
      const layout = gridLayout(width, { ...SCREEN, columns });
      expect({ columns: layout.columns, columnWidth: layout.columnWidth, maxColumns: layout.maxColumns }, `${width} px, fixed ${columns}`).toEqual({
        columns: expected,
        columnWidth,
        maxColumns,
      });
    }
  });

  it("draws the visible rows and two rows of overscan around them", () => {
    const layout = gridLayout(968, SCREEN);
    // 25 items in 4 columns: 7 rows; a 600-pixel viewport shows 4 rows at a stride of 275.
    expect(drawnRange(25, layout, 0, 600, 2, 12)).toEqual({ rows: 7, firstRow: 0, endRow: 6, firstIndex: 0, endIndex: 24, height: 7 * 275 - 12 });
    // Scrolling within the first row draws the same rows.
    expect(drawnRange(25, layout, 274, 600, 2, 12)).toMatchObject({ firstRow: 0, endRow: 6 });
    // Further down: two rows above the first visible one, the rest to the end of the list.
    expect(drawnRange(25, layout, 275 * 4, 600, 2, 12)).toMatchObject({ firstRow: 2, endRow: 7, firstIndex: 8, endIndex: 25 });
    expect(drawnRange(0, layout, 0, 600, 2, 12)).toEqual({ rows: 0, firstRow: 0, endRow: 0, firstIndex: 0, endIndex: 0, height: 0 });
  });

  it("knows the rows a viewport shows, in part or whole, and no others", () => {
    const layout = gridLayout(968, SCREEN);
    // A stride of 275: rows 0 to 2 lie under the first 600 pixels (the third in part).
    const cases: Array<[count: number, top: number, viewport: number, firstRow: number, endRow: number]> = [
      [25, 0, 600, 0, 3],
      [25, 0, 550, 0, 2],
      [25, 0, 551, 0, 3],
      [25, 274, 600, 0, 4],
      [25, 275 * 5, 600, 5, 7],
      [5, 0, 600, 0, 2],
      [0, 0, 600, 0, 0],
    ];
    for (const [count, top, viewport, firstRow, endRow] of cases) {
      const range = shownRange(count, layout, top, viewport, 12);
      expect({ firstRow: range.firstRow, endRow: range.endRow, endIndex: range.endIndex }, `${count} items at ${top}, ${viewport} px`).toEqual({
        firstRow,
        endRow,
        endIndex: Math.min(count, endRow * layout.columns),
      });
      expect(range.height).toBe(drawnRange(count, layout, top, viewport, 2, 12).height);
    }
  });

  it("places cells on the column and row grid", () => {
    const layout = gridLayout(500, { ...SCREEN, columns: 3 });
    expect(cellBox(4, layout, 12)).toEqual({ x: Math.round((500 - 24) / 3 + 12), y: layout.stride, width: 158, height: layout.rowHeight });
    expect(cellBox(0, layout, 12)).toMatchObject({ x: 0, y: 0 });
  });
});
