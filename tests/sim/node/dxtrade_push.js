// Reads the push channel of a simulated DXtrade server with the independent npm WebSocket
// client `ws`, decodes its Atmosphere framing on its own ("<length>|<message>", the length in
// JavaScript string units, a message possibly continued in the next WebSocket message), then
// saves one user setting with SAVE_USER_SETTINGS and waits for USER_SETTINGS to echo it.
//
//   node dxtrade_push.js --url WS_URL --cookie COOKIE_HEADER --until TYPE
//                        --setting NAME=VALUE [--ca PEM_FILE]
//
// Prints one JSON line per decoded item on stdout:
//   {"kind":"id","id":...}  {"kind":"heartbeat"}  {"kind":"message","message":{...}}
// then {"kind":"done","websocketMessages":N,"sent":TEXT}. Exit status 0 when all of it came
// whole; otherwise the reason goes to stderr.
"use strict";

const fs = require("fs");
const WebSocket = require("ws");

function args() {
  const out = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i + 1 < argv.length; i += 2) out[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const name of ["url", "cookie", "until", "setting"]) {
    if (out[name] === undefined) fail(`--${name} is required`);
  }
  return out;
}

function fail(why) {
  process.stderr.write(`dxtrade_push: ${why}\n`);
  process.exit(1);
}

const options = args();
const [settingName, settingValue] = options.setting.split("=");
const deadline = setTimeout(() => fail("no answer within 15 s"), 15000);

const socket = new WebSocket(options.url, {
  headers: { Cookie: options.cookie },
  ca: options.ca ? fs.readFileSync(options.ca) : undefined,
  perMessageDeflate: false,
});

let pending = "";
let websocketMessages = 0;
let sent = null;

function print(item) {
  process.stdout.write(JSON.stringify(item) + "\n");
}

// Takes every whole "<length>|<message>" off the front of `pending`.
function decode() {
  for (;;) {
    const match = /^(\d+)\|/.exec(pending);
    if (!match) {
      if (pending !== "" && !/^\d*$/.test(pending)) fail(`not a length marker: ${pending.slice(0, 80)}`);
      return;
    }
    const length = Number(match[1]);
    const start = match[0].length;
    if (pending.length < start + length) return; // the rest comes in the next message
    const message = pending.slice(start, start + length);
    pending = pending.slice(start + length);
    handle(message);
  }
}

function handle(message) {
  if (/^[0-9a-fA-F-]{36}$/.test(message)) return print({ kind: "id", id: message });
  if (/^\d+$/.test(message)) return print({ kind: "heartbeat" });
  let parsed;
  try {
    parsed = JSON.parse(message);
  } catch (e) {
    fail(`message is not JSON (${e.message}): ${message.slice(0, 120)}`);
  }
  print({ kind: "message", message: parsed });
  if (parsed.type === options.until && sent === null) {
    sent = JSON.stringify({
      body: { settings: { [settingName]: settingValue } },
      type: "SAVE_USER_SETTINGS",
    });
    socket.send(sent);
  } else if (parsed.type === "USER_SETTINGS" && sent !== null &&
             parsed.body.settings[settingName] === settingValue) {
    clearTimeout(deadline);
    if (pending !== "") fail(`left over: ${pending}`);
    print({ kind: "done", websocketMessages, sent });
    socket.close();
  }
}

socket.on("message", (data, isBinary) => {
  if (isBinary) fail("binary message");
  websocketMessages += 1;
  pending += data.toString("utf8");
  decode();
});
socket.on("unexpected-response", (request, response) => fail(`upgrade answered ${response.statusCode}`));
socket.on("error", (error) => fail(`socket error: ${error.message}`));
socket.on("close", () => {
  if (sent === null) fail("closed before the burst was complete");
});
