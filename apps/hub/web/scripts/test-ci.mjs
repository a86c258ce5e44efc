// Runs every page suite and writes one JUnit file per suite, "web-<suite>.xml", into the folder
// named by TESSARY_TEST_RESULTS (else ./test-results). Exits non-zero when any suite failed.
// A suite that ends without writing its file gets one written here with a failed case, so that
// a crash is never counted as a pass.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const results = resolve(process.env.TESSARY_TEST_RESULTS || join(web, "test-results"));
mkdirSync(results, { recursive: true });

const bin = (name) => join(web, "node_modules", ".bin", name);

function escapeXml(text) {
  return text.replace(/[<>&"]/g, (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;" })[c]);
}

function writeSingleCase(file, suite, name, failure) {
  const body = failure ? `<failure message="${escapeXml(name)} failed">${escapeXml(failure)}</failure>` : "";
  writeFileSync(
    file,
    `<?xml version="1.0" encoding="UTF-8"?>\n<testsuites name="${suite}" tests="1" failures="${failure ? 1 : 0}">\n` +
      `<testsuite name="${suite}" tests="1" failures="${failure ? 1 : 0}">\n` +
      `<testcase classname="${suite}" name="${escapeXml(name)}">${body}</testcase>\n</testsuite>\n</testsuites>\n`,
  );
}

function run(command, args) {
  const started = spawnSync(command, args, { cwd: web, stdio: ["ignore", "inherit", "inherit"], env: process.env });
  return started.status === 0;
}

let failed = false;

// The type check is a suite of its own: one case, the compiler's verdict.
{
  const file = join(results, "web-typecheck.xml");
  const check = spawnSync(bin("tsc"), ["--noEmit", "-p", "tsconfig.json"], { cwd: web, encoding: "utf8" });
  const output = `${check.stdout ?? ""}${check.stderr ?? ""}`;
  if (output) process.stdout.write(output);
  const ok = check.status === 0;
  writeSingleCase(file, "web-typecheck", "tsc --noEmit", ok ? null : output || `exit status ${check.status}`);
  failed ||= !ok;
}

for (const [suite, config] of [
  ["unit", "vitest.config.ts"],
  ["page", "vitest.page.config.ts"],
]) {
  const file = join(results, `web-${suite}.xml`);
  const ok = run(bin("vitest"), [
    "run",
    "--config",
    config,
    "--reporter=default",
    "--reporter=junit",
    `--outputFile.junit=${file}`,
  ]);
  if (!existsSync(file)) writeSingleCase(file, `web-${suite}`, "suite run", "the suite ended without writing results");
  failed ||= !ok;
}

process.exit(failed ? 1 : 0);
