// The Node half of bench/ibkr_quote_bench.sh: the independent npm TWS API client @stoqey/ib
// subscribes the same 50 symbols on the same simulated gateway (quotes.stamp_sizes) and folds
// every tick into a map of quotes, as ibkr_quote_bench folds them into an AppState. Prints the
// same lines: ticks/s, CPU per tick (process.cpuUsage over the window), latency p50/p99/max
// from the gateway's stamp to the map holding the tick (process.hrtime is CLOCK_MONOTONIC).
//
//   NODE_PATH=BUILD/node/node_modules node quote_stream.js --port PORT [--seconds S]
//       [--warmup S]
//
// @stoqey/ib passes the size inside TICK_PRICE on as a tickSize event for ask and last but
// never for the bid (it takes tick type 0, BID_SIZE, for "none"), so a third of the ticks
// bring no stamp: ticks are counted from tickPrice, latencies from the ask and last sizes.
"use strict";

const { IBApi, EventName, SecType } = require("@stoqey/ib");

const SYMBOLS = 50;
const TICKS_PER_SECOND = 10000;
const MIN_STAMP = 1e6;
const FIRST_REQ_ID = 5000;
const TIMEOUT_MS = 10000;

function parseArgs(argv) {
  const args = { seconds: 10, warmup: 1, clientId: 3101 };
  for (let i = 2; i < argv.length; i += 2) {
    if (argv[i] === "--port") args.port = Number(argv[i + 1]);
    else if (argv[i] === "--seconds") args.seconds = Number(argv[i + 1]);
    else if (argv[i] === "--warmup") args.warmup = Number(argv[i + 1]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.port || !(args.seconds > 0)) {
    throw new Error("usage: quote_stream.js --port PORT [--seconds S] [--warmup S]");
  }
  return args;
}

const symbolName = (i) => `Q${String(i).padStart(2, "0")}`;
const nowNs = () => Number(process.hrtime.bigint());

function formatNs(ns) {
  if (ns < 1e3) return `${ns.toFixed(0)} ns`;
  if (ns < 1e6) return `${(ns / 1e3).toFixed(1)} µs`;
  return `${(ns / 1e6).toFixed(2)} ms`;
}

function percentile(sorted, p) {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(Math.ceil(p * sorted.length) - 1, sorted.length - 1)];
}

async function main() {
  const args = parseArgs(process.argv);
  const ib = new IBApi({ host: "127.0.0.1", port: args.port });
  const quotes = new Map();  // symbol -> { bid, ask, last, bidSize, askSize, lastSize }
  const bySymbol = new Map();
  let measuring = false;
  let ticks = 0;
  const latencies = [];
  const PRICE_FIELD = { 1: "bid", 2: "ask", 4: "last" };
  const SIZE_FIELD = { 0: "bidSize", 3: "askSize", 5: "lastSize" };

  ib.on(EventName.error, (err, code, reqId) => {
    if (reqId !== -1 && code !== 2104 && code !== 2106 && code !== 2158) {
      console.error(`error ${code} for ${reqId}: ${err && err.message}`);
    }
  });
  ib.on(EventName.tickPrice, (reqId, tickType, price) => {
    const q = bySymbol.get(reqId);
    const field = PRICE_FIELD[tickType];
    if (!q || !field) return;
    q[field] = price;
    if (measuring) ++ticks;
  });
  ib.on(EventName.tickSize, (reqId, tickType, size) => {
    const q = bySymbol.get(reqId);
    const field = SIZE_FIELD[tickType];
    if (!q || !field) return;
    q[field] = size;
    if (measuring && size >= MIN_STAMP) latencies.push(nowNs() - q[field]);
  });

  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("timed out: connect")), TIMEOUT_MS);
    ib.once(EventName.nextValidId, () => { clearTimeout(timer); resolve(); });
    ib.connect(args.clientId);
  });
  for (let i = 0; i < SYMBOLS; ++i) {
    const q = {};
    quotes.set(symbolName(i), q);
    bySymbol.set(FIRST_REQ_ID + i, q);
    ib.reqMktData(FIRST_REQ_ID + i,
      { symbol: symbolName(i), secType: SecType.STK, exchange: "SMART", currency: "USD" },
      "", false, false);
  }

  await new Promise((r) => setTimeout(r, args.warmup * 1000));
  measuring = true;
  const cpuStart = process.cpuUsage();
  const wallStart = nowNs();
  await new Promise((r) => setTimeout(r, args.seconds * 1000));
  measuring = false;
  const cpu = process.cpuUsage(cpuStart);
  const wallNs = nowNs() - wallStart;
  ib.disconnect();

  const cpuNs = (cpu.user + cpu.system) * 1000;
  const seconds = wallNs / 1e9;
  latencies.sort((a, b) => a - b);
  console.log(`node @stoqey/ib quotes: ${SYMBOLS} symbols, ${TICKS_PER_SECOND} ticks/s sent, ` +
    `${seconds.toFixed(1)} s measured`);
  console.log(`ticks/s achieved: ${(ticks / seconds).toFixed(0)}`);
  console.log(`latency samples:  ${latencies.length} (ask and last sizes only)`);
  console.log(`CPU per tick:     ${formatNs(ticks ? cpuNs / ticks : 0)} ` +
    `(${(100 * cpuNs / wallNs).toFixed(1)}% of one core)`);
  console.log(`latency p50:      ${formatNs(percentile(latencies, 0.5))}`);
  console.log(`latency p99:      ${formatNs(percentile(latencies, 0.99))}`);
  console.log(`latency max:      ${formatNs(latencies.length ? latencies[latencies.length - 1] : 0)}`);
  if (ticks === 0) throw new Error("no tick arrived");
}

main().then(() => process.exit(0), (e) => { console.error(e.message); process.exit(1); });
