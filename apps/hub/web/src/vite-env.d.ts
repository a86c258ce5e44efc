/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The crash-report address (DSN) of this build; empty or unset turns page crash reports off. */
  readonly TESSARY_PAGE_SENTRY_DSN?: string;
}
