'use strict';
// Start-up of the real program: from starting it to the first screen drawn (the page's first
// contentful paint: the root is empty until the interface renders), and the memory of the
// whole process tree (the program and QtWebEngine's processes) once idle.
// Run from the repository root, after building:
//   QVN_E2E_PROGRAM="$PWD/build/bundle/bin/quorvane-e2e" e2e/run.sh ../bench/e2e/startup.bench.js
// QVN_BENCH_ROUNDS sets the number of starts (3); QVN_BENCH_IDLE the idle wait in ms (8000).
const { test } = require('node:test');
const os = require('node:os');
const { App, until, sleep } = require('../../e2e/lib/app.js');
const { treeMemory, mb, median } = require('./common.js');

const ROUNDS = Number(process.env.QVN_BENCH_ROUNDS || 3);
const IDLE = Number(process.env.QVN_BENCH_IDLE || 8000);

test('start-up to the first screen drawn, and idle memory', async (t) => {
  const drawn = [];
  const rss = [];
  const pss = [];
  // PSS of each kind of process (summed when there are several of a kind), per start.
  const byType = new Map();
  const others = [];
  let detail = '';
  for (let round = 0; round < ROUNDS; round++) {
    const started = Date.now();
    const app = await App.start();
    try {
      const paint = await until('the first contentful paint', () =>
        app.page.evaluate(() => {
          const entry = performance.getEntriesByName('first-contentful-paint')[0];
          return entry ? performance.timeOrigin + entry.startTime : null;
        }),
      );
      drawn.push(Math.round(paint - started));
      await sleep(IDLE);
      const memory = treeMemory(app.child.pid);
      rss.push(memory.rss);
      pss.push(memory.pss);
      others.push(memory.others);
      const kinds = new Map();
      for (const p of memory.processes) kinds.set(p.type, (kinds.get(p.type) || 0) + p.pss);
      for (const [type, bytes] of kinds) byType.set(type, [...(byType.get(type) || []), bytes]);
      detail = memory.processes.map((p) => `${p.type} ${mb(p.pss)}`).join(', ');
    } finally {
      await app.stop();
    }
  }
  const lines = [
    `${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}; targets: under 1500 ms, under 300 MB`,
    `first screen drawn: ${drawn.join(', ')} ms after the start (median ${median(drawn)} ms)`,
    `idle memory of the process tree, PSS: ${pss.map(mb).join(', ')} MB (median ${mb(median(pss))} MB)`,
    `idle memory of the process tree, RSS summed: ${rss.map(mb).join(', ')} MB (median ${mb(median(rss))} MB)`,
    `PSS by kind of process, median (MB): ${[...byType].map(([type, values]) => `${type} ${mb(median(values))}`).join(', ')}`,
    `PSS by process (MB), last start: ${detail}`,
  ];
  if (others.some(Boolean)) {
    lines.push(`other web engine processes running meanwhile: ${others.join(', ')} (they share pages, so PSS reads lower)`);
  }
  for (const line of lines) {
    t.diagnostic(line);
    console.log(line);
  }
});
