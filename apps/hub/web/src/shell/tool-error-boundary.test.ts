import { describe, expect, it } from "vitest";
import { shownMessage } from "./ToolErrorBoundary";

describe("the message a crashed tool's panel shows", () => {
  it("leaves out the source that the engine quotes, and cuts a long message", () => {
    const cases: Array<[Error, string]> = [
      [new TypeError("null is not an object (evaluating 'n.adult.length')"), "null is not an object"],
      [new TypeError("t.map is not a function. (In 't.map(e)', 't.map' is undefined)"), "t.map is not a function"],
      [new SyntaxError("Unexpected token '}' (near '...a}}b...')"), "Unexpected token '}'"],
      [new TypeError("Cannot read properties of null (reading 'adult')"), "Cannot read properties of null (reading 'adult')"],
      [new Error("the view broke"), "the view broke"],
      [new Error("(evaluating 'x')"), "(evaluating 'x')"],
      [new Error(""), "Error"],
      [new Error("x".repeat(1000)), `${"x".repeat(299)}…`],
    ];
    for (const [error, shown] of cases) expect(shownMessage(error), error.message).toBe(shown);
  });
});
