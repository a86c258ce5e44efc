// The page's layering: the contract is a leaf, and the cycle check both passes on the page and
// catches a type-only cycle.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const web = resolve(import.meta.dirname, "..");

function checkCycles(...paths: string[]) {
  const run = spawnSync(join(web, "node_modules", ".bin", "oxlint"), ["-c", ".oxlintrc.json", ...paths], { cwd: web, encoding: "utf8" });
  return { status: run.status, output: `${run.stdout}${run.stderr}` };
}

describe("page layers", () => {
  it("keeps the contract a leaf that imports nothing of the page", () => {
    const source = readFileSync(join(web, "src", "contract.ts"), "utf8");
    const specifiers = [...source.matchAll(/\bfrom\s+"([^"]+)"|\bimport\s*\(\s*"([^"]+)"\s*\)|^\s*import\s+"([^"]+)"/gm)].map(
      (match) => match[1] ?? match[2] ?? match[3],
    );
    expect(specifiers).toEqual(["react"]);
  });

  it("finds no import cycle in the page", { timeout: 60_000 }, () => {
    const result = checkCycles("src", "test/page");
    expect(result.output).toContain("Found 0 warnings and 0 errors");
    expect(result.status).toBe(0);
  });

  it("reports a cycle made of type-only imports", { timeout: 60_000 }, () => {
    const result = checkCycles("test/fixtures/cycle");
    expect(result.status).not.toBe(0);
    expect(result.output).toContain("Dependency cycle detected");
  });
});
