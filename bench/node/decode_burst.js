// The Node half of the TWS decode benchmark: decodes the recorded burst (bench/data/tws_burst.bin,
// written by tws_burst_gen: OPEN_ORDER, ORDER_STATUS, POSITION_DATA, ACCOUNT_SUMMARY at server
// version 176) with the decoder of the independent npm client @stoqey/ib, the way its socket
// feeds it (frame by frame), and prints messages per second.
//
//   NODE_PATH=<build>/node/node_modules node bench/node/decode_burst.js BURST_FILE [SECONDS]
//
// Output: one line "node @stoqey/ib: <rate> messages/s (<n> messages per burst, <runs> runs)".
// Exits 1 when a message of the burst does not decode cleanly (decode errors, leftover fields),
// so a rate is never reported for bytes the npm client did not understand.
"use strict";

const fs = require("fs");
const { Decoder } = require("@stoqey/ib/dist/core/io/decoder");

const SERVER_VERSION = 176;

function main() {
  const [file, secondsText] = process.argv.slice(2);
  if (!file) {
    console.error("usage: decode_burst.js BURST_FILE [SECONDS]");
    process.exit(2);
  }
  const burst = fs.readFileSync(file);
  const seconds = Number(secondsText || 2);

  let events = 0;
  const errors = [];
  const callback = {
    serverVersion: SERVER_VERSION,
    emitEvent: () => { events += 1; },
    emitError: (message, code) => errors.push(`${code}: ${message}`),
    emitInfo: () => {},
  };
  const decoder = new Decoder(callback);

  // One pass over the burst, as Socket.onData/onMessage do: cut the length-prefixed frames,
  // split each payload at its NULs, hand the tokens to the decoder, let it process.
  const decodeOnce = () => {
    let messages = 0;
    let offset = 0;
    while (offset + 4 <= burst.length) {
      const size = burst.readInt32BE(offset);
      const payload = burst.subarray(offset + 4, offset + 4 + size).toString("utf8");
      offset += 4 + size;
      const tokens = payload.split("\0").slice(0, -1);
      decoder.enqueueMessage(tokens);
      decoder.process();
      messages += 1;
    }
    return messages;
  };

  const perBurst = decodeOnce();  // warm-up, and the correctness check
  if (errors.length > 0 || events !== perBurst) {
    console.error(`@stoqey/ib could not decode the burst cleanly (${events} events for ` +
      `${perBurst} messages):\n${errors.slice(0, 5).join("\n")}`);
    process.exit(1);
  }
  let runs = 0;
  let messages = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < seconds) {
    messages += decodeOnce();
    runs += 1;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  if (errors.length > 0) {
    console.error(`decode errors during the run: ${errors[0]}`);
    process.exit(1);
  }
  const rate = messages / elapsed;
  console.log(`node @stoqey/ib: ${Math.round(rate)} messages/s (${perBurst} messages per burst, ` +
    `${runs} runs)`);
}

main();
