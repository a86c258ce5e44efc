import { defineConfig } from "vitest/config";

// Page tests: the built page in Debian's Chromium (see test/page/harness.ts).
export default defineConfig({
  test: {
    include: ["test/page/**/*.test.ts"],
    environment: "node",
    globalSetup: ["test/page/global-setup.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
