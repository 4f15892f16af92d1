// Takes the same first snapshot of an account that `velmo-cli status` (or `positions`,
// `orders`) takes, with the independent npm TWS API client @stoqey/ib, and prints the same
// report: connect, managed accounts, positions, open orders, account summary (30 tags incl.
// $LEDGER:ALL).
//
//   NODE_PATH=BUILD/node/node_modules node ibkr_snapshot.js --port PORT [--client-id N]
//       [--report status|positions|orders]
//
// The current account is the first managed account. Texts are printed as they come (the
// bench scenarios are plain ASCII). Exit status 0 on success.
"use strict";

const { IBApi, EventName } = require("@stoqey/ib");

const ACCOUNT_SUMMARY_TAGS = [
  "AccountType", "NetLiquidation", "TotalCashValue", "SettledCash", "AccruedCash", "BuyingPower",
  "EquityWithLoanValue", "PreviousEquityWithLoanValue", "GrossPositionValue", "RegTEquity",
  "RegTMargin", "SMA", "InitMarginReq", "MaintMarginReq", "AvailableFunds", "ExcessLiquidity",
  "Cushion", "FullInitMarginReq", "FullMaintMarginReq", "FullAvailableFunds",
  "FullExcessLiquidity", "LookAheadNextChange", "LookAheadInitMarginReq",
  "LookAheadMaintMarginReq", "LookAheadAvailableFunds", "LookAheadExcessLiquidity",
  "HighestSeverity", "DayTradesRemaining", "Leverage", "$LEDGER:ALL",
].join(",");
const SUMMARY_REQ_ID = 9001;
const TIMEOUT_MS = 10000;

const REPORTS = ["status", "positions", "orders"];

function parseArgs(argv) {
  const args = { clientId: 3001, report: "status" };
  for (let i = 2; i < argv.length; i += 2) {
    if (argv[i] === "--port") args.port = Number(argv[i + 1]);
    else if (argv[i] === "--client-id") args.clientId = Number(argv[i + 1]);
    else if (argv[i] === "--report") args.report = argv[i + 1];
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.port || !REPORTS.includes(args.report)) {
    throw new Error("usage: ibkr_snapshot.js --port PORT [--client-id N] " +
      "[--report status|positions|orders]");
  }
  return args;
}

/// Resolves once `done` returns true for an event of `events`; rejects after TIMEOUT_MS.
function until(ib, events, done, what) {
  return new Promise((resolve, reject) => {
    const handlers = [];
    const finish = (fn) => {
      clearTimeout(timer);
      for (const [name, handler] of handlers) ib.off(name, handler);
      fn();
    };
    const timer = setTimeout(() => finish(() => reject(new Error(`timed out: ${what}`))),
      TIMEOUT_MS);
    for (const name of events) {
      const handler = (...args) => {
        if (done(name, ...args)) finish(resolve);
      };
      handlers.push([name, handler]);
      ib.on(name, handler);
    }
  });
}

const money = (value) => value.toFixed(2).padStart(12);
const fixed = (value, digits, width) => value.toFixed(digits).padStart(width);

// The order model's names for the gateway's order types and statuses.
const ORDER_TYPES = { MKT: "MARKET", LMT: "LIMIT", STP: "STOP", "STP LMT": "STOP_LIMIT" };
function orderStatus(status) {
  if (["ApiPending", "PendingSubmit", "PreSubmitted"].includes(status)) return "PENDING";
  if (status === "Submitted") return "WORKING";
  if (status === "Filled") return "FILLED";
  if (["Cancelled", "ApiCancelled"].includes(status)) return "CANCELLED";
  if (status === "Inactive") return "REJECTED";
  return status.toUpperCase();
}

function positionsReport(positions) {
  if (positions.length === 0) return ["No open positions."];
  const lines = [`${"Symbol".padEnd(10)} ${"Qty".padStart(8)} ${"Cost".padStart(12)} ` +
    `${"Cost Basis".padStart(12)}`, "-".repeat(46)];
  for (const p of positions) {
    lines.push(`${p.symbol.padEnd(10)} ${fixed(p.quantity, 1, 8)} ` +
      `${fixed(Math.abs(p.quantity) * p.avgCost, 2, 12)} ${fixed(p.avgCost, 2, 12)}`);
  }
  return lines;
}

function ordersReport(orders) {
  if (orders.length === 0) return ["No pending orders."];
  const lines = [`${"Symbol".padEnd(10)} ${"Side".padStart(6)} ${"Type".padStart(8)} ` +
    `${"Qty".padStart(8)} ${"Price".padStart(10)} ${"Status".padStart(10)}`, "-".repeat(58)];
  for (const o of orders) {
    lines.push(`${o.symbol.padEnd(10)} ${o.side.padStart(6)} ${o.type.padStart(8)} ` +
      `${fixed(o.quantity, 1, 8)} ${fixed(o.price, 2, 10)} ${o.status.padStart(10)}`);
  }
  return lines;
}

async function run(args) {
  const ib = new IBApi({ host: "127.0.0.1", port: args.port, clientId: args.clientId,
    maxReqPerSec: 1000 });
  ib.on(EventName.error, (err, code, id) => {
    // Notices (farm connections OK ...) carry id -1 and codes 2100-2199.
    if (code >= 2100 && code < 2200) return;
    process.stderr.write(`gateway error ${code} (id ${id}): ${err && err.message}\n`);
  });

  let accounts = [];
  const ready = until(ib, [EventName.managedAccounts, EventName.nextValidId], (name, value) => {
    if (name === EventName.managedAccounts) accounts = value.split(",").filter((a) => a !== "");
    return name === EventName.nextValidId;
  }, "connect");
  ib.connect();
  await ready;
  if (accounts.length === 0) {
    const listed = until(ib, [EventName.managedAccounts], (_, value) => {
      accounts = value.split(",").filter((a) => a !== "");
      return true;
    }, "managed accounts");
    ib.reqManagedAccts();
    await listed;
  }
  const current = accounts[0];

  const positions = [];
  const positionsDone = until(ib, [EventName.position, EventName.positionEnd],
    (name, account, contract, quantity, avgCost) => {
      if (name === EventName.position && account === current && Number(quantity) !== 0) {
        positions.push({ symbol: contract.symbol ?? "?", quantity: Number(quantity),
          avgCost: Number(avgCost ?? 0) });
      }
      return name === EventName.positionEnd;
    }, "positions");
  ib.reqPositions();
  await positionsDone;
  ib.cancelPositions();

  // One entry per open-order message, with the last status seen for the order before it.
  const orders = [];
  const statuses = new Map();
  const ordersDone = until(ib,
    [EventName.openOrder, EventName.orderStatus, EventName.openOrderEnd],
    (name, orderId, second, order, orderState) => {
      if (name === EventName.orderStatus) statuses.set(orderId, second);
      if (name === EventName.openOrder) {
        orders.push({ symbol: second.symbol ?? "?", side: order.action === "BUY" ? "BUY" : "SELL",
          type: ORDER_TYPES[order.orderType] ?? order.orderType,
          quantity: Number(order.totalQuantity ?? 0), price: Number(order.lmtPrice ?? 0),
          status: orderStatus(statuses.get(orderId) ?? orderState.status) });
      }
      return name === EventName.openOrderEnd;
    }, "open orders");
  ib.reqAllOpenOrders();
  await ordersDone;

  const figures = new Map();
  const summaryDone = until(ib, [EventName.accountSummary, EventName.accountSummaryEnd],
    (name, reqId, account, tag, value) => {
      if (name === EventName.accountSummary && reqId === SUMMARY_REQ_ID && account === current) {
        const number = value === "" ? NaN : Number(value);
        if (!Number.isNaN(number)) figures.set(tag, number);
      }
      return name === EventName.accountSummaryEnd && reqId === SUMMARY_REQ_ID;
    }, "account summary");
  ib.reqAccountSummary(SUMMARY_REQ_ID, "All", ACCOUNT_SUMMARY_TAGS);
  await summaryDone;
  ib.cancelAccountSummary(SUMMARY_REQ_ID);
  ib.disconnect();

  if (args.report !== "status") {
    const lines = args.report === "positions" ? positionsReport(positions) : ordersReport(orders);
    process.stdout.write(lines.join("\n") + "\n");
    return;
  }
  const lines = ["=== Account Status ===", `Account:  ${current} (${current})`,
    `Type:     ${current.startsWith("DU") ? "Paper" : "Live"}`, "Currency: USD"];
  if (figures.size > 0) {
    lines.push("", "--- Metrics ---");
    for (const [label, tag] of [["Equity:          ", "EquityWithLoanValue"],
      ["Cash Balance:    ", "TotalCashValue"], ["Available Funds: ", "AvailableFunds"],
      ["Open P&L:        ", "UnrealizedPnL"], ["Initial Margin:  ", "InitMarginReq"]]) {
      if (figures.has(tag)) lines.push(`${label}${money(figures.get(tag))}`);
    }
  }
  lines.push("", `Positions: ${positions.length}`, `Orders:    ${orders.length}`);
  process.stdout.write(lines.join("\n") + "\n");
}

run(parseArgs(process.argv)).then(() => process.exit(0), (e) => {
  process.stderr.write(`ibkr_snapshot: ${e.message}\n`);
  process.exit(1);
});
