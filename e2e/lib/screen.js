'use strict';
// Finding and using the interface's controls by what a user reads on them.
const { until } = require('./app');

// The controls, found with the given patience (a long run's screen may stay busy a while).
function controls(timeoutMs = 20000) {
  // A visible control by kind: a button by its name, a field by its label, a choice by its text.
  const find = (app, kind, name) =>
    until(
      `${kind} "${name}"`,
      async () => {
        const handle = await app.page.evaluateHandle(
          (k, n) => {
            const visible = (e) => e && e.getClientRects().length > 0;
            if (k === 'button') {
              return (
                [...document.querySelectorAll('button')].find(
                  (b) =>
                    visible(b) &&
                    !b.disabled &&
                    (b.getAttribute('aria-label') === n ||
                      b.textContent.trim() === n ||
                      b.querySelector('strong')?.textContent.trim() === n),
                ) || null
              );
            }
            if (k === 'field') {
              const own = (l) => (l.querySelector('span')?.textContent ?? l.textContent).trim();
              const label = [...document.querySelectorAll('label')].find((l) => visible(l) && own(l) === n && l.control);
              return (label && label.control) || null;
            }
            const label = [...document.querySelectorAll('label')].find((l) => visible(l) && l.textContent.trim() === n);
            return (label && label.querySelector('input')) || null;
          },
          kind,
          name,
        );
        return handle.asElement();
      },
      timeoutMs,
    );
  const click = async (app, name) => (await find(app, 'button', name)).evaluate((e) => e.click());
  const tick = async (app, label) => (await find(app, 'choice', label)).evaluate((e) => e.click());
  async function fill(app, label, text) {
    const field = await find(app, 'field', label);
    await field.evaluate((e) => {
      e.focus();
      e.select?.();
    });
    await field.type(text);
  }
  return { find, click, tick, fill };
}
const see = (app, text) => until(`the text "${text}"`, () => app.page.evaluate((t) => document.body.innerText.includes(t), text), 60000);

// A screenshot with the first visible element that `selector` matches in view, once the page
// has stopped moving it: a panel that opens or a focus that moves can scroll it away again.
async function shot(app, name, selector, block = 'start') {
  await until(`${selector} in view`, () =>
    app.page.evaluate(
      async (sel, b) => {
        const element = [...document.querySelectorAll(sel)].find((e) => e.getClientRects().length > 0);
        if (!element) return false;
        element.scrollIntoView({ block: b });
        const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        await frames();
        const before = element.getBoundingClientRect();
        await frames();
        const after = element.getBoundingClientRect();
        const shown = after.top >= 0 && after.top < window.innerHeight;
        return shown && before.top === after.top && before.height === after.height;
      },
      selector,
      block,
    ),
  );
  await app.screenshot(name);
}

// Once a button of that name can be pressed (a submit waiting for the strength estimator).
const enabled = (app, name, timeoutMs = 60000) =>
  until(
    `the button "${name}" enabled`,
    () => app.page.evaluate((n) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === n && !b.disabled), name),
    timeoutMs,
  );

module.exports = { ...controls(), see, controls, shot, enabled };
