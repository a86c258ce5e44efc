import type { FeatureDefinition } from "./store";

/** The hub's own switches, before every tool's. Crash reports default to off in developer builds. */
export function hubSwitches(developerMode: boolean): FeatureDefinition[] {
  return [
    {
      id: "hub.ai-chat",
      title: "AI chat panel",
      description: "Right-side panel listing the commands of the open tools; runs one by hand.",
      default: true,
      stage: "v1",
    },
    {
      id: "hub.dev-switches-panel",
      title: "Developer switches panel",
      description: "Turn any feature on or off locally. Developer builds only.",
      default: true,
      stage: "internal",
    },
    {
      id: "hub.telemetry",
      title: "Crash reports",
      description: "Sends errors to Sentry (user id only, no tokens). Needs a DSN in the build.",
      default: !developerMode,
      stage: "v1",
    },
    {
      id: "hub.updates",
      title: "Hub updates",
      description: "Checks the channel's feed at start and every 6 h, downloads a newer hub and offers Restart. Release builds only.",
      default: true,
      stage: "v1",
    },
  ];
}
