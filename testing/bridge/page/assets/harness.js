// Drives the bridge harness (testing/bridge/harness.cpp) from inside its page.
const ipc = window.__TESSARY_IPC__;
const state = document.getElementById("state");

const report = (ok, detail) => ipc.invoke("report", { ok, detail });
const waitFor = (condition) =>
  new Promise((resolve) => {
    const poll = () => (condition() ? resolve() : setTimeout(poll, 5));
    poll();
  });
const range = (n) => [...Array(n).keys()];
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function events() {
  const failures = [];
  const check = (ok, what) => {
    if (!ok) failures.push(what);
  };

  // Events emitted from another thread reach every listener, in order; a throwing listener
  // stops none of the others.
  const first = [];
  const second = [];
  const done = [];
  const firstId = await ipc.listen("harness://tick", (p) => first.push(p));
  await ipc.listen("harness://tick", () => {
    throw new Error("a failing listener");
  });
  await ipc.listen("harness://tick", (p) => second.push(p.i));
  await ipc.listen("harness://done", (p) => done.push(p));
  await ipc.invoke("emit_from_thread", { event: "harness://tick", count: 1000 });
  await waitFor(() => done.length === 1);
  check(first.length === 1000 && first.every((p, i) => p.i === i && p.fromMain === false),
        `1000 events in order from another thread (got ${first.length})`);
  check(same(second, range(1000)), "the listener after a throwing one got every event");

  // After unlisten a listener gets nothing more; the others still do.
  await ipc.unlisten("harness://tick", firstId);
  await ipc.invoke("emit_from_thread", { event: "harness://tick", count: 5 });
  await waitFor(() => done.length === 2);
  check(first.length === 1000, "unlisten stops delivery");
  check(second.length === 1005, "the other listeners still receive");

  // Main-thread commands answer in arrival order, even when an earlier call's body takes
  // longer to read.
  const big = new Uint8Array(32 << 20);
  const answered = [];
  await Promise.all(
    range(20).map((n) =>
      (n % 5 === 0
        ? ipc.invoke("sequence", big, { headers: { "x-sequence": String(n) } })
        : ipc.invoke("sequence", { n })
      ).then((v) => answered.push(v)),
    ),
  );
  const arrivals = await ipc.invoke("arrivals");
  check(same(arrivals, range(20)), `commands ran in arrival order: ${JSON.stringify(arrivals)}`);
  check(same(answered, range(20)), `answers came in arrival order: ${JSON.stringify(answered)}`);

  // Failures of the bridge itself.
  const failure = async (command, args) => {
    try {
      await ipc.invoke(command, args);
      return "no failure";
    } catch (e) {
      return e;
    }
  };
  check((await failure("no_such_command")) === "command no_such_command not found",
        "an unknown command is not found");
  check((await failure("plugin:window|inner_size")) === "plugin window not found",
        "an unknown plug-in is not found");
  check((await failure("bench_take", { handle: "xfer-0" })) === "unknown transfer handle: xfer-0",
        "a command's failure text arrives unchanged");

  // Raw bytes both ways, untouched.
  const bytes = new Uint8Array(3 << 20).map((_, i) => (i * 7 + (i >> 8)) & 255);
  const put = await ipc.invoke("bench_put", bytes, { headers: { "x-tessary-meta": "{}" } });
  check(same(Object.keys(put), ["handle", "byteLength"]) && put.byteLength === bytes.length,
        `bench_put answers {handle, byteLength}: ${JSON.stringify(put)}`);
  const back = new Uint8Array(await ipc.invoke("bench_take", { handle: put.handle }));
  check(back.length === bytes.length && back.every((b, i) => b === bytes[i]),
        "the bytes come back unchanged");
  const empty = await ipc.invoke("bench_put", new Uint8Array(0), { headers: {} });
  check(empty.byteLength === 0, "an empty raw body arrives empty");
  // Every body read is let go: only the asking call's own is still alive.
  const live = await ipc.invoke("live_bodies");
  check(live === 1, `the request bodies are let go once read (${live} still alive)`);

  // Window events: a close that a handler holds back leaves the window open; a resize is
  // reported with the new size.
  const windowEvent = async (wanted) => {
    for (;;) {
      if ((await ipc.invoke("window_events")).includes(wanted)) return;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  await ipc.invoke("close_main");
  await windowEvent("close_requested");
  check((await ipc.invoke("main_open")) === true, "a held-back close leaves the window open");
  await ipc.invoke("resize_main", { width: 1234, height: 777 });
  await windowEvent("resized 1234x777");

  state.textContent = failures.length ? "failed" : "passed";
  await report(failures.length === 0, failures);
}

async function timed(work) {
  const start = performance.now();
  await work();
  return (performance.now() - start) / 1000;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Each sample times `batch` operations one after the other, so that small transfers stay
// well above the page clock's resolution.
async function bench() {
  const meta = { headers: { "x-tessary-meta": '{"name":"bench.bin","mime":"application/octet-stream","to":"bench"}' } };
  const results = [];
  for (const [label, size, samples, batch] of [["1 MB", 1_000_000, 15, 20], ["100 MB", 100_000_000, 5, 1]]) {
    const data = new Uint8Array(size).map((_, i) => i & 255);
    const t = { bridgePut: [], bridgeTake: [], barePut: [], bareTake: [] };
    for (let sample = 0; sample <= samples; sample++) {
      const handles = [];
      const bridgePut = await timed(async () => {
        for (let i = 0; i < batch; i++) handles.push((await ipc.invoke("bench_put", data, meta)).handle);
      });
      const bridgeTake = await timed(async () => {
        for (const handle of handles) {
          const bytes = await ipc.invoke("bench_take", { handle });
          if (bytes.byteLength !== size) throw new Error(`short take: ${bytes.byteLength} of ${size} bytes`);
        }
      });
      const barePut = await timed(async () => {
        for (let i = 0; i < batch; i++) {
          const r = await fetch("tessary-bench://localhost/put", {
            method: "POST", body: data, headers: { "content-type": "application/octet-stream" } });
          const answer = await r.text();
          if (!r.ok || JSON.parse(answer).byteLength !== size)
            throw new Error(`short bare put (${r.status}, ${size} bytes sent): ${answer}`);
        }
      });
      const bareTake = await timed(async () => {
        for (let i = 0; i < batch; i++) {
          const r = await fetch("tessary-bench://localhost/take");
          const got = (await r.arrayBuffer()).byteLength;
          if (got !== size) throw new Error(`short bare take (${r.status}): ${got} of ${size} bytes`);
        }
      });
      if (sample === 0) continue;  // warm-up
      t.bridgePut.push(bridgePut / batch);
      t.bridgeTake.push(bridgeTake / batch);
      t.barePut.push(barePut / batch);
      t.bareTake.push(bareTake / batch);
    }
    const mbps = (s) => +(size / 1e6 / median(s)).toFixed(1);
    results.push({
      size: label,
      pageToNative: { bridge: mbps(t.bridgePut), bare: mbps(t.barePut),
                      ratio: +(median(t.barePut) / median(t.bridgePut)).toFixed(3) },
      nativeToPage: { bridge: mbps(t.bridgeTake), bare: mbps(t.bareTake),
                      ratio: +(median(t.bareTake) / median(t.bridgeTake)).toFixed(3) },
    });
  }
  await report(true, results);
}

const run = location.hash === "#bench" ? bench : events;
// WebKit's stack text leaves the message out: report both.
run().catch((e) => report(false, [e && e.stack ? `${e}\n${e.stack}` : String(e)]));
