// The page-side half of scripts/bench-library-tabs, put into the hub's page and into the plain
// grid alike (library_grid.html) before their first measured click. It times one click on a kind
// tab at a time, from the pointer's press to every card in view showing its preview painted:
// its picture loaded and decoded and a frame drawn after that, or its font specimen in its loaded
// face and a frame drawn after that (a card that shows text alone counts from its first frame).
// On the way it notes what the page's backend client sends and when the page takes each answer
// off its socket (the raw messages, read only at the end), when the cards are made, and the
// pictures' fetches as the resource timing of the page gives them. It changes nothing in the
// page: it watches the document, wraps the socket's send and message handler, and decodes each
// picture only once it has loaded (as painting it would).
//
//   __tabProbe.arm(label)   starts a measurement; the next press of the pointer is its start
//   __tabProbe.result()     a promise of the measurement once every card in view is painted
//                           (or of what was missing after `limitMs`)
(() => {
  if (window.__tabProbe) return;
  const now = () => performance.now();
  let run = null;
  performance.setResourceTimingBufferSize(100000);

  // What the backend's client sends and takes, kept raw while a measurement runs.
  const socket = WebSocket.prototype;
  const send = socket.send;
  socket.send = function (data) {
    if (run) run.socket.push({ at: now(), out: true, data: String(data) });
    return send.call(this, data);
  };
  const onmessage = Object.getOwnPropertyDescriptor(socket, "onmessage");
  Object.defineProperty(socket, "onmessage", {
    configurable: true,
    enumerable: onmessage.enumerable,
    get() {
      return onmessage.get.call(this);
    },
    set(handler) {
      onmessage.set.call(
        this,
        typeof handler === "function"
          ? function (event) {
              const taken = now();
              try {
                return handler.call(this, event);
              } finally {
                if (run) run.socket.push({ at: taken, done: now(), out: false, data: String(event.data) });
              }
            }
          : handler,
      );
    },
  });

  addEventListener(
    "pointerdown",
    () => {
      if (run && run.pressed === null) run.pressed = now();
    },
    true,
  );

  // One frame after `at`: the time of the next frame's callbacks, before it paints.
  const afterFrame = (mark) => requestAnimationFrame(() => mark(now()));

  function cardOf(element) {
    const card = element.closest('[data-testid="library-card"]');
    return card && run.cards.get(card);
  }

  function trackPicture(img) {
    const src = img.getAttribute("src");
    if (!src || run.pictures.has(img) && run.pictures.get(img).src === src) return;
    const entry = { src, set: now(), loaded: null, decoded: null, painted: null, failed: false };
    run.pictures.set(img, entry);
    const settled = () => {
      if (img.getAttribute("src") !== src || entry.loaded !== null) return;
      entry.loaded = now();
      img.decode().then(
        () => {
          entry.decoded = now();
          afterFrame((at) => {
            entry.painted = at;
            check();
          });
        },
        () => {
          entry.failed = true;
          check();
        },
      );
    };
    if (img.complete && img.naturalWidth > 0) settled();
    else {
      img.addEventListener("load", settled, { once: true });
      img.addEventListener("error", () => {
        entry.failed = true;
        check();
      }, { once: true });
    }
  }

  function trackCard(card) {
    if (run.cards.has(card)) return;
    const entry = { built: now(), framed: null, fontSet: null, fontPainted: null };
    run.cards.set(card, entry);
    afterFrame((at) => {
      entry.framed = at;
      check();
    });
  }

  function look(node) {
    if (!(node instanceof Element)) return;
    if (node.matches('[data-testid="library-card"]')) trackCard(node);
    for (const card of node.querySelectorAll('[data-testid="library-card"]')) trackCard(card);
    if (node instanceof HTMLImageElement) trackPicture(node);
    for (const img of node.querySelectorAll("img")) trackPicture(img);
    if (node.matches('[data-testid="font-specimen"]')) fontShown(node);
    for (const specimen of node.querySelectorAll('[data-testid="font-specimen"]')) fontShown(specimen);
  }

  function fontShown(specimen) {
    const card = cardOf(specimen);
    if (!card || !specimen.dataset.fontFamily || card.fontSet !== null) return;
    card.fontSet = now();
    afterFrame((at) => {
      card.fontPainted = at;
      check();
    });
  }

  const observer = new MutationObserver((changes) => {
    if (!run || run.pressed === null || run.finished) return;
    for (const change of changes) {
      if (change.type === "childList") for (const node of change.addedNodes) look(node);
      else if (change.target instanceof HTMLImageElement) trackPicture(change.target);
      else if (change.target instanceof Element && change.target.matches('[data-testid="font-specimen"]')) fontShown(change.target);
    }
  });

  // When a card in view shows all it will, or null while it does not.
  function shownAt(card, entry) {
    if (card.dataset.kind === "phrase") return entry.framed;
    const picture = card.querySelector("img");
    if (picture) {
      const seen = run.pictures.get(picture);
      if (!seen || seen.src !== picture.getAttribute("src")) return null;
      return seen.failed ? entry.framed : seen.painted;
    }
    const specimen = card.querySelector('[data-testid="font-specimen"]');
    if (specimen) return entry.fontPainted;
    return /Preparing preview|No preview/.test(card.textContent) ? entry.framed : null;
  }

  function inView(card) {
    const box = card.getBoundingClientRect();
    return box.top < innerHeight && box.bottom > 0 && box.left < innerWidth && box.right > 0;
  }

  function check() {
    if (!run || run.finished) return;
    const shown = [...document.querySelectorAll('[data-testid="library-card"]')].filter(inView);
    if (shown.length === 0) return;
    let last = 0;
    for (const card of shown) {
      const entry = run.cards.get(card);
      if (!entry) return; // a card of the tab before
      const at = shownAt(card, entry);
      if (at === null) return;
      last = Math.max(last, at);
    }
    run.finished = { at: last, cards: shown.length, kinds: [...new Set(shown.map((card) => card.dataset.kind))] };
    run.resolve(report(shown));
  }

  /** The socket's traffic read: each backend call with when it was sent and its answer taken. */
  function calls() {
    const byQuery = new Map();
    const byRequest = new Map();
    const found = [];
    for (const message of run.socket) {
      let parsed;
      try {
        parsed = JSON.parse(message.data);
      } catch {
        continue;
      }
      if (message.out) {
        if (parsed.type === "ModifyQuerySet") {
          for (const change of parsed.modifications ?? []) {
            if (change.type !== "Add") continue;
            const call = { path: change.udfPath, sent: message.at, taken: null, handled: null };
            byQuery.set(change.queryId, call);
            found.push(call);
          }
        } else if (parsed.type === "Action" || parsed.type === "Mutation") {
          const call = { path: parsed.udfPath, sent: message.at, taken: null, handled: null };
          byRequest.set(parsed.requestId, call);
          found.push(call);
        }
      } else {
        const answered =
          parsed.type === "Transition"
            ? (parsed.modifications ?? []).filter((m) => m.type === "QueryUpdated" || m.type === "QueryFailed").map((m) => byQuery.get(m.queryId))
            : parsed.type === "ActionResponse" || parsed.type === "MutationResponse"
              ? [byRequest.get(parsed.requestId)]
              : [];
        for (const call of answered) {
          if (!call || call.taken !== null) continue;
          call.taken = message.at;
          call.handled = message.done;
        }
      }
    }
    return found;
  }

  function report(shown) {
    const start = run.pressed;
    const since = (at) => (at === null || at === undefined ? null : at - start);
    const entries = shown.map((card) => run.cards.get(card));
    const pictures = shown.map((card) => card.querySelector("img")).filter(Boolean).map((img) => run.pictures.get(img));
    const timing = new Map(performance.getEntriesByType("resource").map((entry) => [entry.name, entry]));
    const fetched = pictures.map((entry) => timing.get(new URL(entry.src, location.href).href)).filter((entry) => entry && entry.startTime >= start);
    const fonts = entries.filter((entry) => entry.fontSet !== null);
    const max = (values) => (values.length ? Math.max(...values) : null);
    const min = (values) => (values.length ? Math.min(...values) : null);
    return {
      label: run.label,
      total: since(run.finished.at),
      cards: run.finished.cards,
      kinds: run.finished.kinds,
      calls: calls().map((call) => ({ path: call.path, sent: since(call.sent), taken: since(call.taken), handled: since(call.handled) })),
      cardsBuilt: since(min(entries.map((entry) => entry.built))),
      lastCardBuilt: since(max(entries.map((entry) => entry.built))),
      picturesSet: since(max(pictures.map((entry) => entry.set))),
      firstFetch: since(min(fetched.map((entry) => entry.startTime))),
      lastFetched: since(max(fetched.map((entry) => entry.responseEnd))),
      fetches: fetched.length,
      pictures: pictures.length,
      lastLoaded: since(max(pictures.map((entry) => entry.loaded ?? 0))),
      lastDecoded: since(max(pictures.map((entry) => entry.decoded ?? 0))),
      lastPainted: since(max(pictures.map((entry) => entry.painted ?? 0))),
      lastFontSet: since(max(fonts.map((entry) => entry.fontSet))),
      fonts: fonts.length,
    };
  }

  window.__tabProbe = {
    arm(label, limitMs = 30000) {
      if (run && !run.finished) run.resolve(null);
      performance.clearResourceTimings();
      run = { label, pressed: null, finished: null, socket: [], cards: new Map(), pictures: new Map(), resolve: null };
      const armed = run;
      armed.promise = new Promise((resolve) => (armed.resolve = resolve));
      armed.limit = setTimeout(() => {
        if (armed.finished) return;
        armed.finished = { at: null };
        const missing = [...document.querySelectorAll('[data-testid="library-card"]')].filter(inView).map((card) => {
          const entry = armed.cards.get(card);
          return { id: card.dataset.itemId, kind: card.dataset.kind, new: !!entry, shown: entry ? shownAt(card, entry) : null };
        });
        armed.resolve({ label, timedOut: true, pressed: armed.pressed, missing: missing.filter((card) => card.shown === null) });
      }, limitMs);
      observer.disconnect();
      observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ["src", "data-font-family"] });
    },
    result() {
      return run.promise.then((value) => {
        clearTimeout(run.limit);
        return value;
      });
    },
  };
})();
