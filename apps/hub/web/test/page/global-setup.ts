// Builds the page and the browser bundle of the fake native object once for all page tests.
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { build, type Plugin } from "vite";
import type { TestProject } from "vitest/node";
import { TEST_DSN } from "./constants";

declare module "vitest" {
  export interface ProvidedContext {
    pageDir: string;
    fakeScript: string;
    libraryHarness: { script: string; style: string };
    panelsHarness: string;
  }
}

const webDir = resolve(import.meta.dirname, "../..");

/**
 * The builds that tests use swap the library's transport module for one that reaches the fake
 * backend a test installs; everything else is the production code.
 */
function libraryTestTransport(): Plugin {
  const real = join(webDir, "src/library/convex-transport.ts");
  return {
    name: "library-test-transport",
    enforce: "pre",
    async resolveId(source, importer, options) {
      if (!source.includes("convex-transport")) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      return resolved?.id === real ? join(webDir, "test/page/library-transport.ts") : null;
    },
  };
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const work = await mkdtemp(join(tmpdir(), "tessary-page-"));
  const pageDir = join(work, "page");
  const fakeDir = join(work, "fake");
  // The page under test carries a crash-report address; its reports are routed in the browser.
  process.env.TESSARY_PAGE_SENTRY_DSN = TEST_DSN;
  await build({ root: webDir, logLevel: "warn", plugins: [libraryTestTransport()], build: { outDir: pageDir, emptyOutDir: true } });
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
  // The library's building blocks, each mountable on a bare page.
  const harnessDir = join(work, "library-harness");
  // Built as a production bundle: the test runner's own NODE_ENV would ask for React's
  // development transform.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  await build({
    root: webDir,
    configFile: false,
    mode: "production",
    logLevel: "warn",
    plugins: [libraryTestTransport(), react(), tailwindcss()],
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir: harnessDir,
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: join(webDir, "test/page/library-harness.tsx"),
        name: "LibraryHarnessBundle",
        formats: ["iife"],
        fileName: () => "harness.js",
      },
    },
  });
  // The tool panels with tools of the test's own (no styles needed).
  const panelsDir = join(work, "panels-harness");
  await build({
    root: webDir,
    configFile: false,
    mode: "production",
    logLevel: "warn",
    plugins: [react()],
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir: panelsDir,
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: join(webDir, "test/page/panels-harness.tsx"),
        name: "PanelsHarnessBundle",
        formats: ["iife"],
        fileName: () => "panels.js",
      },
    },
  });
  process.env.NODE_ENV = nodeEnv;
  project.provide("panelsHarness", await readFile(join(panelsDir, "panels.js"), "utf8"));
  const harnessStyle = (await readdir(harnessDir)).find((name) => name.endsWith(".css"));
  project.provide("libraryHarness", {
    script: await readFile(join(harnessDir, "harness.js"), "utf8"),
    style: harnessStyle ? await readFile(join(harnessDir, harnessStyle), "utf8") : "",
  });
  project.provide("pageDir", pageDir);
  project.provide("fakeScript", await readFile(join(fakeDir, "fake.js"), "utf8"));
  return () => rm(work, { recursive: true, force: true });
}
