// Drives a simulated TWS gateway with the independent npm client @stoqey/ib through every
// operation velmo uses, checks each decoded answer against the scenario file, and fails on
// any decode problem the npm client reports (unprocessed fields left in a message, underrun,
// unknown message id) or any gateway error the run does not expect.
//
//   node drive_gateway.js --port PORT --scenario FILE [--client-id N]
//
// Exit status 0 when everything matched; otherwise the failures go to stderr.
// The requests are sent in a fixed order (REQUEST_PLAN below): the byte comparison with
// velmo's own client repeats exactly this plan.
"use strict";

const fs = require("fs");
const { IBApi, EventName, SecType, OrderAction, OrderType, TimeInForce } = require("@stoqey/ib");

const ACCOUNT_SUMMARY_TAGS = [
  "AccountType", "NetLiquidation", "TotalCashValue", "SettledCash", "AccruedCash", "BuyingPower",
  "EquityWithLoanValue", "PreviousEquityWithLoanValue", "GrossPositionValue", "RegTEquity",
  "RegTMargin", "SMA", "InitMarginReq", "MaintMarginReq", "AvailableFunds", "ExcessLiquidity",
  "Cushion", "FullInitMarginReq", "FullMaintMarginReq", "FullAvailableFunds",
  "FullExcessLiquidity", "LookAheadNextChange", "LookAheadInitMarginReq",
  "LookAheadMaintMarginReq", "LookAheadAvailableFunds", "LookAheadExcessLiquidity",
  "HighestSeverity", "DayTradesRemaining", "Leverage", "$LEDGER:ALL",
].join(",");

// Request ids of this run (velmo's client takes its own; the comparison ignores them).
const REQ = { summary: 9001, pnl: 9002, symbols: 9003, details: 9004, noDetails: 9005,
  quotes: 9010 };
// The orders placed, in this order, with ids counting up from NEXT_VALID_ID.
const ORDERS = [
  { type: "MKT", tif: "DAY", action: "BUY", qty: 10 },
  { type: "MKT", tif: "GTC", action: "SELL", qty: 3 },
  { type: "MKT", tif: "IOC", action: "BUY", qty: 1 },
  { type: "LMT", tif: "DAY", action: "BUY", qty: 10, price: 100.5 },
  { type: "LMT", tif: "GTC", action: "SELL", qty: 2.5, price: 420.25 },
  { type: "LMT", tif: "IOC", action: "BUY", qty: 7, price: 149 },
];
const ORDER_SYMBOL = "AAPL";
// The documented defaults of a plain order. @stoqey/ib leaves every order field it is not
// given empty on the wire (and an empty exemptCode reads as 0, not the default -1), so the
// driver states them: both clients then send the same request and the byte comparison shows
// encoding differences only.
const ORDER_DEFAULTS = {
  origin: 0, parentId: 0, blockOrder: false, sweepToFill: false, displaySize: 0,
  triggerMethod: 0, outsideRth: false, hidden: false, discretionaryAmt: 0, shortSaleSlot: 0,
  exemptCode: -1, ocaType: 0, allOrNone: false, eTradeOnly: false, firmQuoteOnly: false,
  auctionStrategy: 0, overridePercentageConstraints: false, continuousUpdate: false,
  optOutSmartRouting: false, notHeld: false, whatIf: false, solicited: false,
  randomizeSize: false, randomizePrice: false, adjustableTrailingUnit: 0,
  dontUseAutoPriceForHedge: false, isOmsContainer: false, discretionaryUpToLimitPrice: false,
  autoCancelParent: false,
};
// A stock contract as velmo sends it: no contract id, expired listings excluded.
const stock = (symbol) => ({ conId: 0, symbol, secType: SecType.STK, exchange: "SMART",
  currency: "USD", includeExpired: false });
const UNKNOWN_ORDER_ID = 999999;

function parseArgs(argv) {
  const args = { clientId: 7 };
  for (let i = 2; i < argv.length; i += 2) {
    const value = argv[i + 1];
    if (argv[i] === "--port") args.port = Number(value);
    else if (argv[i] === "--scenario") args.scenario = value;
    else if (argv[i] === "--client-id") args.clientId = Number(value);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.port || !args.scenario) throw new Error("usage: --port PORT --scenario FILE");
  return args;
}

const failures = [];
function check(condition, what) {
  if (!condition) failures.push(what);
  return condition;
}
function same(actual, expected, what) {
  return check(JSON.stringify(actual) === JSON.stringify(expected),
    `${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

/// Resolves with the value `collect` returns once it returns non-undefined for an event.
function waitFor(ib, events, collect, what, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const handlers = [];
    const done = (fn) => {
      clearTimeout(timer);
      for (const [name, handler] of handlers) ib.off(name, handler);
      fn();
    };
    const timer = setTimeout(() => done(() => reject(new Error(`timed out waiting for ${what}`))),
      timeoutMs);
    for (const name of events) {
      const handler = (...args) => {
        let result;
        try {
          result = collect(name, ...args);
        } catch (e) {
          done(() => reject(e));
          return;
        }
        if (result !== undefined) done(() => resolve(result));
      };
      handlers.push([name, handler]);
      ib.on(name, handler);
    }
  });
}

function num(text) {
  return text === "" ? undefined : Number(text);
}

async function run(args) {
  const scenario = JSON.parse(fs.readFileSync(args.scenario, "utf8"));
  const ib = new IBApi({ host: "127.0.0.1", port: args.port, clientId: args.clientId,
    maxReqPerSec: 1000 });

  // Gateway errors this run provokes on purpose; everything else fails the run.
  const expectedErrors = [];
  const errors = [];
  ib.on(EventName.error, (err, code, id) => {
    const message = err && err.message ? err.message : String(err);
    const index = expectedErrors.findIndex((e) => e.code === code && e.id === id);
    if (index >= 0) {
      expectedErrors.splice(index, 1);
      errors.push({ code, id, message });
      return;
    }
    failures.push(`unexpected error event: code ${code}, id ${id}: ${message}`);
  });
  const notices = [];
  ib.on(EventName.info, (message, code) => notices.push({ code, message }));

  // connect: server version 176, managed accounts and next valid id unprompted
  const startup = { accounts: undefined };
  ib.once(EventName.managedAccounts, (list) => { startup.accounts = list; });
  const connected = waitFor(ib, [EventName.nextValidId], (_, id) => id, "NEXT_VALID_ID");
  ib.connect();
  let nextId = await connected;
  same(ib.serverVersion, 176, "server version");
  same(nextId, scenario.next_valid_id, "next valid id at connect");
  const accountList = (text) => text.split(",").filter((a) => a !== "");
  check(startup.accounts !== undefined, "MANAGED_ACCTS at connect");
  same(accountList(startup.accounts || ""), scenario.managed_accounts, "managed accounts at connect");
  console.log("ok connect");

  // managed accounts
  const accounts = waitFor(ib, [EventName.managedAccounts], (_, list) => list, "MANAGED_ACCTS");
  ib.reqManagedAccts();
  same(accountList(await accounts), scenario.managed_accounts, "managed accounts");
  console.log("ok managed accounts");

  // account summary with velmo's tag list: every requested tag plus every ledger block
  const tags = new Set(ACCOUNT_SUMMARY_TAGS.split(","));
  const expectedSummary = [];
  for (const block of scenario.account_summary || []) {
    for (const [tag, value] of Object.entries(block.values)) {
      if (tags.has(tag)) expectedSummary.push([block.account, tag, value, block.currency]);
    }
  }
  for (const block of scenario.ledger || []) {
    for (const [tag, value] of Object.entries(block.values)) {
      expectedSummary.push([block.account, tag, value, block.currency]);
    }
  }
  const summaryItems = [];
  const summary = waitFor(ib, [EventName.accountSummary, EventName.accountSummaryEnd],
    (name, reqId, account, tag, value, currency) => {
      same(reqId, REQ.summary, "account summary request id");
      if (name === EventName.accountSummaryEnd) return summaryItems;
      summaryItems.push([account, tag, value, currency]);
      return undefined;
    }, "ACCOUNT_SUMMARY_END");
  ib.reqAccountSummary(REQ.summary, "All", ACCOUNT_SUMMARY_TAGS);
  same(await summary, expectedSummary, "account summary items");
  ib.cancelAccountSummary(REQ.summary);
  console.log(`ok account summary (${summaryItems.length} items)`);

  // positions: long, short, closed (0) and fractional, with contract and average cost
  const positions = [];
  const positionsDone = waitFor(ib, [EventName.position, EventName.positionEnd],
    (name, account, contract, pos, avgCost) => {
      if (name === EventName.positionEnd) return positions;
      positions.push([account, contract.conId, contract.symbol, contract.secType,
        contract.currency, pos, avgCost]);
      return undefined;
    }, "POSITION_END");
  ib.reqPositions();
  same(await positionsDone, (scenario.positions || []).map((p) => [p.account, p.contract.con_id,
    p.contract.symbol, p.contract.sec_type || "STK", p.contract.currency || "USD",
    Number(p.position), p.avg_cost]), "positions");
  ib.cancelPositions();
  console.log(`ok positions (${positions.length})`);

  // all open orders: OPEN_ORDER and ORDER_STATUS in the scenario's order
  const openOrderEvents = [];
  const openOrders = waitFor(ib, [EventName.openOrder, EventName.orderStatus, EventName.openOrderEnd],
    (name, id, a, b, c, d, e) => {
      if (name === EventName.openOrderEnd) return openOrderEvents;
      if (name === EventName.openOrder) {
        openOrderEvents.push(["open", id, a.symbol, b.account, b.action, b.totalQuantity,
          b.orderType, b.lmtPrice, b.tif, b.deltaNeutralOrderType, c.status]);
      } else {
        openOrderEvents.push(["status", id, a, b, c, d]);
      }
      return undefined;
    }, "OPEN_ORDER_END");
  ib.reqAllOpenOrders();
  const expectedOpen = [];
  for (const o of scenario.open_orders || []) {
    const open = ["open", o.order_id, o.contract.symbol, o.account, o.action, Number(o.quantity),
      o.order_type, o.lmt_price === undefined ? 0 : o.lmt_price, o.tif,
      // Field 63 as real gateways write it: `None`, followed by its block.
      "None", o.status];
    const status = ["status", o.order_id, o.status, Number(o.filled || "0"),
      Number(o.remaining || o.quantity), o.avg_fill_price || 0];
    if (o.status_first) expectedOpen.push(status, open);
    else expectedOpen.push(open, status);
  }
  same(await openOrders, expectedOpen, "open orders");
  console.log(`ok open orders (${(scenario.open_orders || []).length})`);

  // P&L: the first two ticks of the first account with P&L data; unset values are undefined
  const pnlSpec = (scenario.pnl || [])[0];
  if (check(pnlSpec && pnlSpec.ticks.length >= 2, "scenario has two P&L ticks")) {
    const ticks = [];
    const pnl = waitFor(ib, [EventName.pnl], (_, reqId, daily, unrealized, realized) => {
      same(reqId, REQ.pnl, "P&L request id");
      ticks.push([daily, unrealized, realized]);
      return ticks.length === 2 ? ticks : undefined;
    }, "two PNL ticks");
    ib.reqPnL(REQ.pnl, pnlSpec.account, "");
    const value = (v) => (v === null || v === undefined ? undefined : v);
    same(await pnl, pnlSpec.ticks.slice(0, 2).map((t) => [value(t.daily), value(t.unrealized),
      value(t.realized)]), "P&L ticks");
    ib.cancelPnL(REQ.pnl);
    console.log("ok P&L");
  }

  // ids
  const ids = waitFor(ib, [EventName.nextValidId], (_, id) => id, "NEXT_VALID_ID after REQ_IDS");
  ib.reqIds(1);
  nextId = await ids;
  same(nextId, scenario.next_valid_id, "next valid id after REQ_IDS");
  console.log("ok ids");

  // orders: market orders fill, limit orders rest (order_handling of the scenario)
  const account = scenario.managed_accounts[0];
  const handling = Object.assign({ market: "fill", limit: "submit" }, scenario.order_handling);
  const placed = ORDERS.map((o, i) => ({ ...o, id: nextId + i }));
  const finalStatus = {};
  for (const o of placed) {
    finalStatus[o.id] = (o.type === "MKT" ? handling.market : handling.limit) === "fill"
      ? "Filled" : "Submitted";
  }
  const seen = {};
  const lastStatus = {};
  const ordersDone = waitFor(ib, [EventName.orderStatus, EventName.openOrder, EventName.execDetails,
    EventName.commissionReport],
  (name, id, status, filled, remaining, avgFillPrice, permId, parentId, lastFillPrice, clientId) => {
    if (name !== EventName.orderStatus) return undefined;
    (seen[id] = seen[id] || []).push(status);
    lastStatus[id] = { filled, avgFillPrice, permId, clientId };
    return placed.every((o) => (seen[o.id] || []).includes(finalStatus[o.id])) ? seen : undefined;
  }, "final status of every placed order");
  // Each fill: one EXECUTION_DATA (pushed, request id -1) and one COMMISSION_REPORT with its
  // execution id, checked below against the order and its last ORDER_STATUS.
  const filledIds = placed.filter((o) => finalStatus[o.id] === "Filled").map((o) => o.id);
  const executions = {};
  const commissions = {};
  const fillsDone = waitFor(ib, [EventName.execDetails, EventName.commissionReport], (name, a, b, c) => {
    if (name === EventName.execDetails) {
      (executions[c.orderId] = executions[c.orderId] || []).push({ reqId: a, contract: b, e: c });
    } else {
      (commissions[a.execId] = commissions[a.execId] || []).push(a);
    }
    const reported = (id) => (executions[id] || []).length === 1
      && (commissions[executions[id][0].e.execId] || []).length === 1;
    return filledIds.every(reported) ? true : undefined;
  }, "an execution and a commission report for every filled order");
  for (const o of placed) {
    const order = { ...ORDER_DEFAULTS, action: o.action, totalQuantity: o.qty, orderType: o.type,
      tif: o.tif, account, transmit: true };
    if (o.type === "LMT") order.lmtPrice = o.price;
    ib.placeOrder(o.id, stock(ORDER_SYMBOL), order);
  }
  await ordersDone;
  for (const o of placed) {
    same(seen[o.id][0], "PreSubmitted", `first status of order ${o.id}`);
  }
  console.log(`ok place orders (${placed.length})`);
  await fillsDone;
  for (const o of placed) {
    const reports = executions[o.id] || [];
    if (!filledIds.includes(o.id)) {
      same(reports.length, 0, `executions of the resting order ${o.id}`);
      continue;
    }
    const { reqId, contract, e } = reports[0];
    const st = lastStatus[o.id];
    same([reqId, e.orderId, contract.symbol, contract.secType, contract.currency, e.acctNumber,
      e.side, e.shares, e.price, e.permId, e.clientId, e.cumQty, e.avgPrice, e.liquidation,
      e.orderRef, e.modelCode],
    [-1, o.id, ORDER_SYMBOL, "STK", "USD", account, o.action === "BUY" ? "BOT" : "SLD", o.qty,
      st.avgFillPrice, st.permId, st.clientId, o.qty, st.avgFillPrice, 0, "", ""],
    `execution of order ${o.id}`);
    check(/^[0-9a-f.]+\.01$/.test(e.execId), `execution id of order ${o.id}: ${e.execId}`);
    check(typeof e.time === "string" && /^\d{8} \d\d:\d\d:\d\d/.test(e.time),
      `execution time of order ${o.id}: ${e.time}`);
    const c = commissions[e.execId][0];
    same([c.commission, c.currency, c.realizedPNL, c.yield, c.yieldRedemptionDate],
      [1, "USD", undefined, undefined, 0], `commission report of order ${o.id}`);
  }
  console.log(`ok executions and commission reports (${filledIds.length})`);

  // cancel a resting order (PendingCancel, Cancelled, 202) and an unknown id (10147)
  const resting = placed.find((o) => finalStatus[o.id] === "Submitted");
  if (check(resting !== undefined, "a resting order to cancel")) {
    expectedErrors.push({ code: 202, id: resting.id });
    const cancelled = waitFor(ib, [EventName.orderStatus], (_, id, status) =>
      (id === resting.id && status === "Cancelled" ? status : undefined), "Cancelled status");
    ib.cancelOrder(resting.id);
    await cancelled;
  }
  expectedErrors.push({ code: 10147, id: UNKNOWN_ORDER_ID });
  const unknown = waitFor(ib, [EventName.error], (_, err, code, id) =>
    (code === 10147 && id === UNKNOWN_ORDER_ID ? true : undefined), "error 10147");
  ib.cancelOrder(UNKNOWN_ORDER_ID);
  await unknown;
  console.log("ok cancel orders");

  // matching symbols: prefix of a symbol or of a description word, description kept
  const samples = waitFor(ib, [EventName.symbolSamples], (_, reqId, list) => {
    same(reqId, REQ.symbols, "symbol samples request id");
    return list;
  }, "SYMBOL_SAMPLES");
  ib.reqMatchingSymbols(REQ.symbols, "AAP");
  const found = (await samples).map((d) => [d.contract.conId, d.contract.symbol,
    d.contract.secType, d.contract.primaryExch, d.contract.currency, d.derivativeSecTypes,
    d.contract.description]);
  same(found, (scenario.symbols || []).filter((s) => s.contract.symbol.startsWith("AAP"))
    .map((s) => [s.contract.con_id, s.contract.symbol, s.contract.sec_type || "STK",
      s.contract.primary_exchange, s.contract.currency || "USD", s.derivative_sec_types,
      s.description]), "matching symbols");
  console.log(`ok matching symbols (${found.length})`);

  // contract details: every USD listing of the symbol, then the end; an unknown symbol: 200
  const details = [];
  const detailsDone = waitFor(ib, [EventName.contractDetails, EventName.contractDetailsEnd],
    (name, reqId, d) => {
      same(reqId, REQ.details, "contract details request id");
      if (name === EventName.contractDetailsEnd) return details;
      details.push([d.contract.conId, d.contract.symbol, d.contract.secType, d.contract.currency,
        d.longName, d.minTick, d.tradingHours, d.timeZoneId, d.stockType]);
      return undefined;
    }, "CONTRACT_DATA_END");
  ib.reqContractDetails(REQ.details, stock(ORDER_SYMBOL));
  const unescape = (text) => text.replace(/\\u([0-9a-fA-F]{4})/g,
    (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  same(await detailsDone, (scenario.contracts || []).filter((c) => c.contract.symbol === ORDER_SYMBOL
    && (c.contract.currency || "USD") === "USD").map((c) => [c.contract.con_id, c.contract.symbol,
    c.contract.sec_type || "STK", c.contract.currency || "USD", unescape(c.long_name || ""),
    c.min_tick === undefined ? 0.01 : c.min_tick, c.trading_hours || "",
    c.time_zone_id || "US/Eastern", c.stock_type || "COMMON"]), "contract details");
  expectedErrors.push({ code: 200, id: REQ.noDetails });
  const noDetails = waitFor(ib, [EventName.error], (_, err, code, id) =>
    (code === 200 && id === REQ.noDetails ? true : undefined), "error 200");
  ib.reqContractDetails(REQ.noDetails, stock("NOSUCHSYMBOL"));
  await noDetails;
  console.log(`ok contract details (${details.length})`);

  await checkMarketData(ib, scenario, expectedErrors);

  ib.disconnect();
  same(expectedErrors, [], "expected gateway errors that never came");
  check(notices.length >= (scenario.notices || []).length, "farm notices at connect");
}

// Market data: delayed data where not subscribed (type 3), then one stream per scenario
// symbol plus each not-subscribed one, in the scenario's order (the replay with velmo's client
// follows it). Every tick of each symbol's first quote must come with the scenario's values:
// live symbols with TICK_REQ_PARAMS, MARKET_DATA_TYPE 1 and ticks 1/2/4 and 45, delayed ones
// with 10167, MARKET_DATA_TYPE 3 and ticks 66/67/68 and 88. Sizes: @stoqey/ib turns the size
// inside TICK_PRICE into a tickSize event for ask and last, but never for the bid (its check
// takes tick type 0 for none), so the bid size is not compared.
async function checkMarketData(ib, scenario, expectedErrors) {
  const quotes = scenario.quotes || { symbols: [], not_subscribed: [] };
  const symbols = quotes.symbols || [];
  const refused = quotes.not_subscribed || [];
  const streams = symbols.map((q, i) => ({ q, reqId: REQ.quotes + i,
    delayed: Boolean(quotes.delayed || q.delayed), prices: {}, sizes: {}, strings: {} }));
  const byId = new Map(streams.map((st) => [st.reqId, st]));
  const complete = (st) => st.type !== undefined && Object.keys(st.prices).length === 3 &&
    Object.keys(st.strings).length === 1 && (st.delayed || st.params !== undefined);
  ib.reqMarketDataType(3);
  const done = waitFor(ib, [EventName.tickPrice, EventName.tickSize, EventName.tickString,
    EventName.tickReqParams, EventName.marketDataType], (name, reqId, a, b, c) => {
    const st = byId.get(reqId);
    if (!check(st !== undefined, `${name} for request ${reqId}, which is not a quote stream`)) {
      return undefined;
    }
    if (name === EventName.tickPrice) st.prices[a] = { price: b, canAutoExecute: c };
    else if (name === EventName.tickSize) st.sizes[a] = b;
    else if (name === EventName.tickString) st.strings[a] = b;
    else if (name === EventName.tickReqParams) st.params = [a, b, c];
    else st.type = a;
    return streams.every(complete) ? true : undefined;
  }, "the first quote of every symbol");
  for (const st of streams) {
    if (st.delayed) expectedErrors.push({ code: 10167, id: st.reqId });
    ib.reqMktData(st.reqId, stock(st.q.symbol), "", false, false);
  }
  refused.forEach((symbol, i) => {
    const reqId = REQ.quotes + streams.length + i;
    expectedErrors.push({ code: 354, id: reqId });
    ib.reqMktData(reqId, stock(symbol), "", false, false);
  });
  if (streams.length > 0) await done;
  for (const st of streams) {
    const tick = st.q.ticks[0];
    const [bid, ask, last] = st.delayed ? [66, 67, 68] : [1, 2, 4];
    const [askSize, lastSize] = st.delayed ? [70, 71] : [3, 5];
    const what = `${st.q.symbol} quote`;
    same(st.type, st.delayed ? 3 : 1, `${what}: market data type`);
    same([st.prices[bid], st.prices[ask], st.prices[last]],
      [{ price: tick.bid, canAutoExecute: true }, { price: tick.ask, canAutoExecute: true },
        { price: tick.last, canAutoExecute: false }], `${what}: bid, ask, last`);
    same([st.sizes[askSize], st.sizes[lastSize]], [tick.ask_size, tick.last_size],
      `${what}: ask and last sizes`);
    same(st.strings, { [st.delayed ? 88 : 45]: String(st.q.last_time || 1735828501) },
      `${what}: last trade time`);
    if (!st.delayed) {
      // @stoqey/ib reads minTick as an int ("0.01" -> 0): only its whole part can be compared.
      const minTick = st.q.min_tick === undefined ? 0.01 : st.q.min_tick;
      same(st.params, [Math.trunc(minTick), "9c0001", 3], `${what}: TICK_REQ_PARAMS`);
    }
  }
  // Errors for the refused symbols arrive on their own; wait until none is left outstanding.
  const deadline = Date.now() + 10000;
  while (expectedErrors.some((e) => e.code === 354 || e.code === 10167) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  for (const st of streams) ib.cancelMktData(st.reqId);
  console.log(`ok market data (${streams.length} streams, ${refused.length} refused)`);
}

(async () => {
  let args;
  try {
    args = parseArgs(process.argv);
    await run(args);
  } catch (e) {
    failures.push(e && e.stack ? e.stack : String(e));
  }
  // Let the npm client report anything still queued before judging.
  setImmediate(() => {
    if (failures.length > 0) {
      for (const f of failures) console.error(`FAIL ${f}`);
      process.exit(1);
    }
    console.log("all operations decoded without error");
    process.exit(0);
  });
})();
