// JSON.parse of the same bytes as dxtrade_push_bench: the JSON part of each frame (after its
// length marker). Prints the median MB/s of ROUNDS rounds for the burst and the updates.
//   node bench/node/json_parse.js DIR ROUNDS
const fs = require('fs');
const [dir, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText || 5);
const burst = [fs.readFileSync(`${dir}/burst.txt`, 'utf8')];
const updates = fs.readFileSync(`${dir}/updates.txt`, 'utf8').split('\n').filter((l) => l);
for (const [label, set] of [['burst', burst], ['updates', updates]]) {
  const parts = set.map((m) => m.slice(m.indexOf('|') + 1));
  const bytes = set.reduce((n, m) => n + Buffer.byteLength(m), 0);
  const rates = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = process.hrtime.bigint();
    for (const p of parts) JSON.parse(p);
    const dt = Number(process.hrtime.bigint() - t0) / 1e9;
    rates.push(bytes / 1e6 / dt);
  }
  rates.sort((a, b) => a - b);
  console.log(`${label} node JSON.parse: ${rates[Math.floor(rates.length / 2)].toFixed(1)} MB/s`);
}
