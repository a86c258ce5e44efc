// The loading state of the results: twelve pulsing placeholder cards, cut off where the results
// area ends. It stands in the grid's list element, within the scroll container whose padding is
// its inner margin.
const PULSE = "animate-pulse motion-reduce:animate-none bg-elevated";

export function GridSkeleton({ columns }: { columns: number }) {
  return (
    <div
      data-testid="library-loading"
      aria-hidden="true"
      className="grid h-full content-start gap-3 overflow-hidden"
      style={{ gridTemplateColumns: columns > 0 ? `repeat(${columns}, minmax(0, 1fr))` : "repeat(auto-fill, minmax(208px, 1fr))" }}
    >
      {Array.from({ length: 12 }, (_, index) => (
        <div key={index} className="card-edge h-64 overflow-hidden rounded-xl">
          <div className={`h-40 ${PULSE}`} />
          <div className="flex flex-col gap-2 p-3">
            <div className={`h-3 w-3/4 rounded ${PULSE}`} />
            <div className={`h-3 w-1/2 rounded ${PULSE}`} />
          </div>
        </div>
      ))}
    </div>
  );
}
