// Addresses the page tests give the page. Requests to them are routed inside the browser;
// nothing leaves the machine.
export const TEST_BACKEND = "https://test-deployment.convex.cloud";
export const TEST_DSN = "https://0123456789abcdef0123456789abcdef@o1.ingest.sentry.io/42";
export const TEST_INGEST = "https://o1.ingest.sentry.io/";
