'use strict';
// What cuts or squeezes a text on the screen shown: a scrolled table or sidebar, a
// placeholder wider than its field, a one-line label on two lines, a sidebar icon narrower
// than drawn, a button or a tool card whose text runs past its edge, a document's name cut.
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    // What a folded menu holds is not shown.
    const visible = (e) => e.getClientRects().length > 0 && !e.closest('details:not([open]) > :not(summary)');
    const round = (n) => Math.round(n);
    for (const wrap of document.querySelectorAll('.cp-table-wrap'))
      if (visible(wrap) && wrap.scrollWidth > wrap.clientWidth + 1) faults.push(`table scrolls: ${wrap.scrollWidth} > ${wrap.clientWidth}`);
    for (const bar of document.querySelectorAll('.sidebar'))
      if (visible(bar) && bar.scrollHeight > bar.clientHeight + 1)
        faults.push(`sidebar scrolls: ${bar.scrollHeight} > ${bar.clientHeight}`);
    const canvas = document.createElement('canvas').getContext('2d');
    for (const input of document.querySelectorAll('input[placeholder]')) {
      if (!visible(input) || input.value) continue;
      const style = getComputedStyle(input);
      canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const needed = canvas.measureText(input.placeholder).width;
      if (needed > room) faults.push(`placeholder cut: "${input.placeholder}" ${round(needed)} > ${round(room)}`);
    }
    // Lines of text only: an icon beside the text is no line of its own.
    const lines = (e) => {
      const tops = [];
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) if (r.width > 0 && !tops.some((t) => Math.abs(t - r.top) < 3)) tops.push(r.top);
      }
      return tops.length;
    };
    // Texts meant for one line: option labels, the buttons of the tool menus, a page count,
    // a pager, the fill editor's summary.
    const oneLine = [
      '.password-mode label span',
      '.kind-option .kind-label',
      '.tool-menu > .button',
      '.dossier-tool-bar-actions .button',
      '.page-editor-pagination span',
      '.fill-header-text span',
    ];
    for (const label of document.querySelectorAll(oneLine.join(', ')))
      if (visible(label) && lines(label) > 1) faults.push(`wraps: "${label.textContent.trim()}"`);
    for (const icon of document.querySelectorAll('.sidebar svg')) {
      const { width } = icon.getBoundingClientRect();
      if (visible(icon) && Math.abs(width - Number(icon.getAttribute('width'))) > 0.5) faults.push(`sidebar icon ${width}px wide`);
    }
    for (const cell of document.querySelectorAll('th, button'))
      if (visible(cell) && cell.scrollWidth > cell.clientWidth + 1) faults.push(`clipped: "${cell.textContent.trim()}"`);
    // A card's texts stay inside the card, and no word is broken inside.
    for (const card of document.querySelectorAll('.org-tool')) {
      if (!visible(card)) continue;
      const box = card.getBoundingClientRect();
      for (const text of card.querySelectorAll('strong, small')) {
        const range = document.createRange();
        range.selectNodeContents(text);
        for (const r of range.getClientRects())
          if (r.width > 0 && (r.right > box.right + 0.5 || r.left < box.left - 0.5))
            faults.push(`runs out of its card: "${text.textContent}" ${round(r.right)} > ${round(box.right)}`);
        const words = text.textContent.split(/\s+/).length;
        if (text.tagName === 'STRONG' && lines(text) > words) faults.push(`word broken: "${text.textContent}"`);
      }
    }
    // A document's name shown beside its actions is not cut while a row of its own would hold it.
    for (const name of document.querySelectorAll('.fill-header-text strong, .files-text strong')) {
      const row = name.closest('.fill-header, .files-item');
      if (visible(name) && name.scrollWidth > name.clientWidth + 1 && name.scrollWidth < row.clientWidth - 80)
        faults.push(`name cut: "${name.textContent}" ${name.clientWidth} < ${name.scrollWidth}px`);
    }
    return faults;
  });
}

module.exports = { layoutFaults };
