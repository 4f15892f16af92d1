// Takes the same first snapshot of an account that `velmo-cli status` takes, with the
// independent npm TWS API client @stoqey/ib, and prints the same status report: connect,
// managed accounts, positions, open orders, account summary (30 tags incl. $LEDGER:ALL).
//
//   NODE_PATH=BUILD/node/node_modules node ibkr_snapshot.js --port PORT [--client-id N]
//
// The current account is the first managed account. Exit status 0 on success.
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

function parseArgs(argv) {
  const args = { clientId: 3001 };
  for (let i = 2; i < argv.length; i += 2) {
    if (argv[i] === "--port") args.port = Number(argv[i + 1]);
    else if (argv[i] === "--client-id") args.clientId = Number(argv[i + 1]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.port) throw new Error("usage: ibkr_snapshot.js --port PORT [--client-id N]");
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

  let positions = 0;
  const positionsDone = until(ib, [EventName.position, EventName.positionEnd],
    (name, account, _contract, quantity) => {
      if (name === EventName.position && account === current && Number(quantity) !== 0) positions++;
      return name === EventName.positionEnd;
    }, "positions");
  ib.reqPositions();
  await positionsDone;
  ib.cancelPositions();

  let orders = 0;
  const ordersDone = until(ib, [EventName.openOrder, EventName.openOrderEnd], (name) => {
    if (name === EventName.openOrder) orders++;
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
  lines.push("", `Positions: ${positions}`, `Orders:    ${orders}`);
  process.stdout.write(lines.join("\n") + "\n");
}

run(parseArgs(process.argv)).then(() => process.exit(0), (e) => {
  process.stderr.write(`ibkr_snapshot: ${e.message}\n`);
  process.exit(1);
});
