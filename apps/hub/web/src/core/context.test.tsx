import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { useHub } from "./context";

function Reader() {
  useHub();
  return null;
}

describe("hub context", () => {
  it("refuses to be read outside its provider", () => {
    expect(() => renderToStaticMarkup(<Reader />)).toThrow("useHub must be used inside <HubProvider>");
  });
});
