import { defineConfig } from "vitest/config";

// Unit tests of the page's pure parts, in Node.
export default defineConfig({
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
