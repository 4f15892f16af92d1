// The Node peer of `tui_bench keys`: the independent npm TWS API client @stoqey/ib connected to
// the simulated gateway, placing one order for every byte typed on its standard input (a
// terminal in raw mode, so a key reaches it at once), as velmo-tui places one for a hotkey:
// BUY 1 AAPL LMT PRICE DAY on ACCOUNT. tui_bench times the byte's write to the order's arrival
// at the gateway. Prints "ready" once connected, and "answered ID STATUS" at each order's first
// status.
//
//   NODE_PATH=BUILD/node/node_modules node order_on_key.js --port PORT --account ACCOUNT
//       --price PRICE [--max-req-per-sec N]
//
// @stoqey/ib paces what it sends to 40 messages a second by default (4 in each 100 ms), below
// the gateway's own limit of 50: a press that finds its 100 ms used up waits for the next.
// --max-req-per-sec lifts that pace, to show the path without it.
"use strict";

const { IBApi, EventName, SecType, OrderAction, OrderType, TimeInForce } = require("@stoqey/ib");

const TIMEOUT_MS = 10000;

function parseArgs(argv) {
  const args = { clientId: 3201 };
  for (let i = 2; i < argv.length; i += 2) {
    if (argv[i] === "--port") args.port = Number(argv[i + 1]);
    else if (argv[i] === "--account") args.account = argv[i + 1];
    else if (argv[i] === "--price") args.price = Number(argv[i + 1]);
    else if (argv[i] === "--max-req-per-sec") args.maxReqPerSec = Number(argv[i + 1]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.port || !args.account || !(args.price > 0)) {
    throw new Error("usage: order_on_key.js --port PORT --account ACCOUNT --price PRICE " +
      "[--max-req-per-sec N]");
  }
  return args;
}

async function main() {
  const args = parseArgs(process.argv);
  const options = { host: "127.0.0.1", port: args.port };
  if (args.maxReqPerSec) options.maxReqPerSec = args.maxReqPerSec;
  const ib = new IBApi(options);
  const answered = new Set();
  let nextId = 0;

  ib.on(EventName.error, (err, code, reqId) => {
    if (reqId !== -1) console.log(`error ${code} for ${reqId}: ${err && err.message}`);
  });
  ib.on(EventName.orderStatus, (orderId, status) => {
    if (answered.has(orderId)) return;
    answered.add(orderId);
    console.log(`answered ${orderId} ${status}`);
  });

  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("timed out: connect")), TIMEOUT_MS);
    ib.once(EventName.nextValidId, (id) => { clearTimeout(timer); nextId = id; resolve(); });
    ib.connect(args.clientId);
  });

  const contract = { conId: 0, symbol: "AAPL", secType: SecType.STK, exchange: "SMART",
    currency: "USD", includeExpired: false };
  // The fields @stoqey/ib is not given go out empty, which the gateway reads as their defaults.
  const order = { action: OrderAction.BUY, totalQuantity: 1,
    orderType: OrderType.LMT, lmtPrice: args.price, tif: TimeInForce.DAY,
    account: args.account, transmit: true };
  if (process.stdin.isTTY) process.stdin.setRawMode(true);
  process.stdin.on("data", (bytes) => {
    for (let i = 0; i < bytes.length; ++i) {
      if (bytes[i] === 3 || bytes[i] === 4) {  // Ctrl-C, Ctrl-D
        ib.disconnect();
        process.exit(0);
      }
      ib.placeOrder(nextId++, contract, order);
    }
  });
  process.stdin.on("end", () => { ib.disconnect(); process.exit(0); });
  console.log("ready");
}

main().catch((e) => { console.error(e.message); process.exit(1); });
