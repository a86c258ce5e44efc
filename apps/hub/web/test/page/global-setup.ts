// Builds the page and the browser bundle of the fake native object once for all page tests.
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { TEST_DSN } from "./constants";

declare module "vitest" {
  export interface ProvidedContext {
    pageDir: string;
    fakeScript: string;
  }
}

const webDir = resolve(import.meta.dirname, "../..");

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const work = await mkdtemp(join(tmpdir(), "tessary-page-"));
  const pageDir = join(work, "page");
  const fakeDir = join(work, "fake");
  // The page under test carries a crash-report address; its reports are routed in the browser.
  process.env.TESSARY_PAGE_SENTRY_DSN = TEST_DSN;
  await build({ root: webDir, logLevel: "warn", build: { outDir: pageDir, emptyOutDir: true } });
  delete process.env.TESSARY_PAGE_SENTRY_DSN;
  await build({
    root: webDir,
    configFile: false,
    logLevel: "warn",
    build: {
      outDir: fakeDir,
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: join(webDir, "test/page/fake-entry.ts"),
        name: "TessaryFake",
        formats: ["iife"],
        fileName: () => "fake.js",
      },
    },
  });
  project.provide("pageDir", pageDir);
  project.provide("fakeScript", await readFile(join(fakeDir, "fake.js"), "utf8"));
  return () => rm(work, { recursive: true, force: true });
}
