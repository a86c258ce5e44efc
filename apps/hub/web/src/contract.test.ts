// The page's layering: the contract is a leaf, and the lint (the cycle check and the folder
// order) both passes on the page and catches what it is there to catch.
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

  it("reports a folder that imports a higher one or one beside it, and a folder without a place", { timeout: 60_000 }, () => {
    const run = spawnSync(join(web, "node_modules", ".bin", "oxlint"), ["-c", ".oxlintrc.json", "-f", "json", "test/fixtures/folder-order"], {
      cwd: web,
      encoding: "utf8",
    });
    const report = JSON.parse(run.stdout) as { diagnostics: Array<{ filename: string; message: string; labels: Array<{ span: { line: number } }> }> };
    const found = report.diagnostics.map((entry) => `${entry.filename.replace("test/fixtures/folder-order/src/", "")}:${entry.labels[0]!.span.line} ${entry.message}`);
    expect(found.sort()).toEqual([
      'account/peer.ts:2 Folder order: "account" may not import "chat", which stands beside it (layers in .oxlintrc.json).',
      'contract.ts:2 Folder order: "contract" may not import "startup", which stands higher (layers in .oxlintrc.json).',
      'extra/stray.ts:2 Folder order: "extra" has no place in the layers (.oxlintrc.json).',
      'lib/upward.ts:2 Folder order: "lib" may not import "shell", which stands higher (layers in .oxlintrc.json).',
      'lib/upward.ts:5 Folder order: "lib" may not import "core", which stands higher (layers in .oxlintrc.json).',
    ]);
    expect(run.status).not.toBe(0);
  });
});
