// The library tab's layout around its results.
import type { ToolHost } from "../core/host";
import type { LibraryClient } from "./client";
import { ResultsView } from "./ResultsView";

export interface LibraryTabProps {
  host: ToolHost;
  client: LibraryClient;
}

export function LibraryTab({ client }: LibraryTabProps) {
  return (
    <div data-testid="library-tool" className="flex h-full min-h-0 flex-col">
      <ResultsView client={client} />
    </div>
  );
}
