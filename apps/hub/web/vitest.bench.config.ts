import { defineConfig } from "vitest/config";

// The page's benchmarks, run only by their scripts (scripts/bench-flood), never by the test
// suites: the built page in Debian's Chromium, set up as the page tests set it up.
export default defineConfig({
  test: {
    include: ["test/bench/**/*.ts"],
    environment: "node",
    globalSetup: ["test/page/global-setup.ts"],
    testTimeout: 900_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
