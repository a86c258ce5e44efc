import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The generator's reset gives its box-model defaults (border-box, no margin, padding or border) to
// every element and to every element's ::before and ::after, and so does the page's reduced-motion
// rule with its durations. With such universal pseudo-element selectors in the page, WebKit works
// out the style of both pseudo-elements of every element it styles, to learn whether either draws
// anything: in a grid of the library's cards that was about two fifths of the style time. The
// page draws generated content only through the `before:` and `after:` utilities, so these rules
// keep their universal selector for elements and reach the pseudo-elements of the elements that
// carry those utilities alone. (The generator's fall-back for engines without registered custom
// properties, under @supports, is left as it is: it never applies in WebKit.) The build stops if
// the rules no longer have the form this expects, rather than leave the cost in unseen.
interface CssNode {
  type: string;
  name?: string;
  parent?: CssNode;
}
interface CssRule extends CssNode {
  selector: string;
  cloneAfter(overrides: { selector: string }): unknown;
}
const PSEUDO = /^(\*)?::?(before|after)$/;
const PSEUDO_OF_UTILITIES = '[class*="before:"]::before, [class*="after:"]::after';
const UNIVERSAL_PSEUDO_RULES = 2;
const underSupports = (node: CssNode) => {
  for (let at = node.parent; at; at = at.parent) if (at.type === "atrule" && at.name === "supports") return true;
  return false;
};
const narrowPseudoRules = {
  postcssPlugin: "narrow-pseudo-rules",
  Once(root: { walkRules(visit: (rule: CssRule) => void): void }, { result }: { result: { opts: { from?: string } } }) {
    if (!result.opts.from?.endsWith("/src/styles/index.css")) return;
    let narrowed = 0;
    root.walkRules((rule) => {
      const selectors = rule.selector.split(",").map((part) => part.trim());
      if (!selectors.includes("*") || !selectors.some((part) => PSEUDO.test(part)) || underSupports(rule)) return;
      rule.selector = selectors.filter((part) => !PSEUDO.test(part)).join(", ");
      rule.cloneAfter({ selector: PSEUDO_OF_UTILITIES });
      narrowed += 1;
    });
    if (narrowed !== UNIVERSAL_PSEUDO_RULES) {
      throw new Error(`found ${narrowed} rules for every element's ::before and ::after, not ${UNIVERSAL_PSEUDO_RULES} (see vite.config.ts)`);
    }
  },
};

// The built page is plain files ("index.html" and "assets/*") that the desktop side embeds and
// serves from its own scheme under a policy without inline scripts: no polyfill is inlined and
// every script is an ES module from "/assets/".
export default defineConfig({
  base: "/",
  // Build-time settings the page may read (crash-report address, web tool addresses) carry this
  // prefix; nothing else from the build environment reaches the page.
  envPrefix: "TESSARY_PAGE_",
  plugins: [react(), tailwindcss()],
  css: { postcss: { plugins: [narrowPseudoRules] } },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
