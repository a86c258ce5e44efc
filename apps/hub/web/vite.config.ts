import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The built page is plain files ("index.html" and "assets/*") that the desktop side embeds and
// serves from its own scheme under a policy without inline scripts: no polyfill is inlined and
// every script is an ES module from "/assets/".
export default defineConfig({
  base: "/",
  // Build-time settings the page may read (crash-report address, web tool addresses) carry this
  // prefix; nothing else from the build environment reaches the page.
  envPrefix: "TESSARY_PAGE_",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
