// What the end-to-end benchmarks share: PDFs of a given size, the page's own clock for
// "drawn", and the memory of the program's whole process tree.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { makeImagePdf } = require('../../e2e/lib/pdf.js');

// Starts watching, in the page, for the first canvas under `selector` that shows the
// page's image; the time (Date.now() of the page) lands in window.__benchDrawn.
// A canvas already on the page (the previous document's) does not count.
function watchDrawn(page, selector) {
  return page.evaluate((sel) => {
    window.__benchDrawn = null;
    const before = document.querySelector(sel);
    const check = () => {
      const canvas = document.querySelector(sel);
      if (canvas && canvas !== before && canvas.width > 20 && canvas.height > 20) {
        const x = Math.floor(canvas.width / 2) - 5;
        const y = Math.floor(canvas.height / 2) - 5;
        const data = canvas.getContext('2d').getImageData(x, y, 10, 10).data;
        let marked = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i + 3] && (data[i] < 200 || data[i + 1] < 200 || data[i + 2] < 200)) marked++;
        // Random pixels: most of a 10 x 10 patch is not near white once the image is drawn.
        if (marked > 50) {
          window.__benchDrawn = Date.now();
          return;
        }
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }, selector);
}

// The process and every descendant (QtWebEngine's zygote, renderer, GPU and utility processes).
function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    const tasks = path.join('/proc', String(all[i]), 'task');
    let names = [];
    try {
      names = fs.readdirSync(tasks);
    } catch {
      continue;
    }
    for (const task of names) {
      try {
        const children = fs.readFileSync(path.join(tasks, task, 'children'), 'utf8').trim();
        if (children) all.push(...children.split(/\s+/).map(Number));
      } catch {
        // The task ended meanwhile.
      }
    }
  }
  return [...new Set(all)];
}

// Other processes of the machine that map the web engine's library: PSS divides each page
// they share with the tree among them, so while they run the tree's figure reads lower.
function otherEngineProcesses(tree) {
  const own = new Set(tree);
  let count = 0;
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || own.has(Number(name))) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/maps`, 'utf8').includes('libQt6WebEngineCore')) count++;
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return count;
}

// Resident and proportional set sizes of the tree, in bytes (PSS shares each library once).
function treeMemory(pid) {
  let rss = 0;
  let pss = 0;
  const processes = [];
  const tree = processTree(pid);
  for (const p of tree) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text) || [0, 0])[1]) * 1024;
    const command = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8');
    const type = (/--type=([a-z-]+)/.exec(command) || [null, 'program'])[1];
    processes.push({ pid: p, type, rss: field('Rss'), pss: field('Pss') });
    rss += field('Rss');
    pss += field('Pss');
  }
  return { rss, pss, processes, others: otherEngineProcesses(tree) };
}

const mb = (bytes) => (bytes / 1e6).toFixed(1);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

module.exports = { makeImagePdf, watchDrawn, treeMemory, mb, median };
