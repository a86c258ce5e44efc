// The crash-report client, loaded as a chunk of its own only when reports are about to start.
import {
  captureException,
  init,
  setUser,
  type BrowserOptions,
  type ErrorEvent,
  type Breadcrumb,
} from "@sentry/browser";

export interface ClientStart {
  dsn: string;
  release: string;
  environment: string;
  beforeSend: (event: Record<string, unknown>) => Record<string, unknown> | null;
  beforeBreadcrumb: (breadcrumb: Record<string, unknown>) => Record<string, unknown> | null;
}

export interface CrashClient {
  setUser(id: string | null): void;
  captureException(error: unknown, toolId: string, componentStack?: string): void;
}

export function startClient(start: ClientStart): CrashClient {
  const options: BrowserOptions = {
    dsn: start.dsn,
    release: start.release,
    environment: start.environment,
    // No default personal data: no user fields from instrumentation, no cookies and no bodies.
    // Request headers and the address's query are collected; the event hook keeps only the
    // User-Agent header and replaces the values of sensitive parameters.
    dataCollection: {
      userInfo: false,
      cookies: false,
      httpHeaders: { request: true, response: false },
      httpBodies: [],
      urlQueryParams: true,
    },
    // Only reports of errors leave the page: no session pings and no client reports, so that
    // nothing at all is sent while the switch is off.
    sendClientReports: false,
    integrations: (defaults) => defaults.filter((integration) => integration.name !== "BrowserSession"),
    beforeSend: (event) => start.beforeSend(event as unknown as Record<string, unknown>) as unknown as ErrorEvent | null,
    beforeBreadcrumb: (breadcrumb) =>
      start.beforeBreadcrumb(breadcrumb as unknown as Record<string, unknown>) as unknown as Breadcrumb | null,
  };
  init(options);
  return {
    setUser: (id) => setUser(id === null ? null : { id }),
    captureException(error, toolId, componentStack) {
      captureException(error, {
        tags: { toolId },
        contexts: componentStack ? { react: { componentStack } } : undefined,
      });
    },
  };
}
