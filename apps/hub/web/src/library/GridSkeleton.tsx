// The loading state of the results: twelve pulsing placeholder cards, cut off where the results
// area ends. It stands in the grid's scroll container, whose padding is its inner margin.
//
// The cards' frames are drawn still, and their blocks on one layer laid over them that pulses as
// a whole. The blocks never overlap, so the layer's opacity shows them exactly as each block's own
// would; but the engine makes a compositing layer for every element that animates its opacity,
// and three dozen of them cost the frames around every change of list far more than one does.
const CARD = "h-64 overflow-hidden rounded-xl border";
const BLOCK = "bg-elevated";

export function GridSkeleton({ columns }: { columns: number }) {
  const grid = { gridTemplateColumns: columns > 0 ? `repeat(${columns}, minmax(0, 1fr))` : "repeat(auto-fill, minmax(208px, 1fr))" };
  const cards = Array.from({ length: 12 }, (_, index) => index);
  return (
    <div data-testid="library-loading" aria-hidden="true" className="relative h-full overflow-hidden">
      <div className="grid content-start gap-3" style={grid}>
        {cards.map((index) => (
          <div key={index} className={`${CARD} border-line bg-card`} />
        ))}
      </div>
      <div data-testid="library-loading-blocks" className="absolute inset-0 grid content-start gap-3 animate-pulse motion-reduce:animate-none" style={grid}>
        {cards.map((index) => (
          <div key={index} className={`${CARD} border-transparent`}>
            <div className={`h-40 ${BLOCK}`} />
            <div className="flex flex-col gap-2 p-3">
              <div className={`h-3 w-3/4 rounded ${BLOCK}`} />
              <div className={`h-3 w-1/2 rounded ${BLOCK}`} />
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
