import { afterEach, describe, expect, it, vi } from 'vitest';
import { createCommandBridge } from './bridge';
import { CHANNEL_SCRIPT, HELD_PATH, createQtTransport, hasDesktopMarker, type QWebChannelConstructor } from './transport';

type Handler = (...args: never[]) => void;

/** A stand-in for qwebchannel.js and the shell's `bridge` object. */
function fakeChannel(objects: Record<string, unknown>) {
  let ready: (() => void) | null = null;
  const ctor = vi.fn(function (this: unknown, _transport: unknown, cb: (c: { objects: Record<string, unknown> }) => void) {
    ready = () => cb({ objects });
  }) as unknown as QWebChannelConstructor;
  return { ctor, open: () => ready?.() };
}

function fakeBridgeObject() {
  const signal = () => {
    const handlers: Handler[] = [];
    return {
      connect: (h: Handler) => handlers.push(h),
      fire: (...args: unknown[]) => handlers.forEach((h) => (h as (...a: unknown[]) => void)(...args)),
    };
  };
  return { invoke: vi.fn(), reply: signal(), event: signal(), replyHeld: signal(), eventHeld: signal() };
}

/** XMLHttpRequest as the page sees it; each request waits until the test answers it. */
class FakeRequest {
  static made: FakeRequest[] = [];
  method = '';
  url = '';
  responseType = '';
  mimeType = '';
  status = 0;
  response: unknown = null;
  sent = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  constructor() {
    FakeRequest.made.push(this);
  }
  overrideMimeType(type: string) {
    this.mimeType = type;
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  send() {
    this.sent += 1;
  }
  /** Answers with a text as the engine decoded it, or with no body at all. */
  answer(status: number, text: string | null) {
    this.status = status;
    this.response = text;
    this.onload?.();
  }
}

function fakeWindow(extra: Partial<Window>): Window {
  return Object.assign(Object.create(window), { qt: { webChannelTransport: {} }, document }, extra) as Window;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  document.head.querySelectorAll('script').forEach((s) => s.remove());
  FakeRequest.made = [];
});

describe('hasDesktopMarker', () => {
  it.each([
    [{ qt: { webChannelTransport: {} } }, true],
    [{ qt: { webChannelTransport: null } }, false],
    [{ qt: {} }, false],
    [{}, false],
  ])('%j -> %s', (globals, expected) => {
    expect(hasDesktopMarker(globals as unknown as Window)).toBe(expected);
  });
});

describe('createQtTransport', () => {
  it('queues calls until the channel is open, then passes (id, name, argsJson) to bridge.invoke', async () => {
    const object = fakeBridgeObject();
    const channel = fakeChannel({ bridge: object });
    const transport = createQtTransport(fakeWindow({ QWebChannel: channel.ctor }));
    transport.send(1, 'app_platform', '{}');
    await flush();
    expect(object.invoke).not.toHaveBeenCalled();
    channel.open();
    transport.send(2, 'generate_password', '{"length":20}');
    expect(object.invoke.mock.calls).toEqual([
      [1, 'app_platform', '{}'],
      [2, 'generate_password', '{"length":20}'],
    ]);
  });

  it('routes the reply(id, ok, json) and event(name, json) signals to their handlers', async () => {
    const object = fakeBridgeObject();
    const channel = fakeChannel({ bridge: object });
    const transport = createQtTransport(fakeWindow({ QWebChannel: channel.ctor }));
    const replies = vi.fn();
    const events = vi.fn();
    transport.onReply(replies);
    transport.onEvent(events);
    await flush();
    channel.open();
    object.reply.fire(7, false, '{"code":"BUSY"}');
    object.event.fire('workflow-progress', '{"index":1}');
    expect(replies).toHaveBeenCalledWith(7, false, '{"code":"BUSY"}');
    expect(events).toHaveBeenCalledWith('workflow-progress', '{"index":1}');
  });

  it('fails waiting and later calls when the channel has no bridge object', async () => {
    const channel = fakeChannel({});
    const transport = createQtTransport(fakeWindow({ QWebChannel: channel.ctor }));
    const replies = vi.fn();
    transport.onReply(replies);
    transport.send(1, 'a', '{}');
    await flush();
    channel.open();
    transport.send(2, 'b', '{}');
    expect(replies.mock.calls).toEqual([
      [1, false, '{"code":"PROCESS"}'],
      [2, false, '{"code":"PROCESS"}'],
    ]);
  });

  it('loads qwebchannel.js from the application when Qt has not injected it', async () => {
    const object = fakeBridgeObject();
    const channel = fakeChannel({ bridge: object });
    const global = fakeWindow({ QWebChannel: undefined });
    const transport = createQtTransport(global);
    transport.send(1, 'a', '{}');
    const script = document.head.querySelector('script');
    expect(script?.getAttribute('src')).toBe(CHANNEL_SCRIPT);
    global.QWebChannel = channel.ctor;
    script!.dispatchEvent(new Event('load'));
    await flush();
    channel.open();
    expect(object.invoke).toHaveBeenCalledWith(1, 'a', '{}');
  });

  it('fails the waiting calls when qwebchannel.js cannot be loaded', async () => {
    const transport = createQtTransport(fakeWindow({ QWebChannel: undefined }));
    const replies = vi.fn();
    transport.onReply(replies);
    transport.send(3, 'a', '{}');
    document.head.querySelector('script')!.dispatchEvent(new Event('error'));
    await flush();
    expect(replies).toHaveBeenCalledWith(3, false, '{"code":"PROCESS"}');
  });
});

describe('replies and events held by the desktop program', () => {
  async function openBridge() {
    const object = fakeBridgeObject();
    const channel = fakeChannel({ bridge: object });
    const global = fakeWindow({ QWebChannel: channel.ctor, XMLHttpRequest: FakeRequest as unknown as typeof XMLHttpRequest });
    const bridge = createCommandBridge({ desktop: true, transport: () => createQtTransport(global) });
    const events: unknown[] = [];
    bridge.listenEvent('workflow-progress', (payload) => events.push(payload));
    await flush();
    channel.open();
    const lastId = () => object.invoke.mock.calls.at(-1)![0] as number;
    return { object, bridge, events, lastId };
  }

  it('fetches a held reply once by its token and resolves with the value a direct reply gives', async () => {
    const { object, bridge, lastId } = await openBridge();
    const text = JSON.stringify('JVBERi0xLjcK'.repeat(1000) + ' é 😀');
    const direct = bridge.invokeCommand('preview_pdf', { path: '/a.pdf', request: null });
    object.reply.fire(lastId(), true, text);
    const held = bridge.invokeCommand('preview_pdf', { path: '/a.pdf', request: null });
    object.replyHeld.fire(lastId(), true, '0123456789abcdef0123456789abcdef');
    expect(FakeRequest.made).toHaveLength(1);
    const [request] = FakeRequest.made;
    expect([request.method, request.url, request.responseType, request.mimeType, request.sent]).toEqual([
      'GET',
      `${HELD_PATH}0123456789abcdef0123456789abcdef`,
      'text',
      'application/json; charset=utf-8',
      1,
    ]);
    request.answer(200, text);
    expect(await held).toEqual(await direct);
  });

  it('fetches the slices of a held reply side by side and joins them in their order', async () => {
    const { object, bridge, lastId } = await openBridge();
    const text = JSON.stringify('JVBERi0xLjcK'.repeat(300) + ' é 😀');
    const cuts = [0, 1200, 2400, text.length];
    const call = bridge.invokeCommand('preview_pdf', { path: '/a.pdf', request: null });
    object.replyHeld.fire(lastId(), true, 'aa,bb,cc');
    // All three are asked for before any answer.
    expect(FakeRequest.made.map((r) => r.url)).toEqual(['aa', 'bb', 'cc'].map((t) => HELD_PATH + t));
    for (const i of [2, 0, 1]) FakeRequest.made[i].answer(200, text.slice(cuts[i], cuts[i + 1]));
    expect(await call).toEqual(JSON.parse(text));
  });

  it('fails a sliced reply when any one slice cannot be had', async () => {
    const { object, bridge, lastId } = await openBridge();
    const call = bridge.invokeCommand('preview_pdf', { path: '/a.pdf', request: null });
    object.replyHeld.fire(lastId(), true, 'aa,bb,cc');
    FakeRequest.made[0].answer(200, '"JVBE');
    FakeRequest.made[1].answer(404, '');
    FakeRequest.made[2].answer(200, 'Ri0x"');
    await expect(call).rejects.toEqual({ code: 'PROCESS' });
  });

  it('rejects with the held failure value when the reply is a failure', async () => {
    const { object, bridge, lastId } = await openBridge();
    const call = bridge.invokeCommand('inspect_pdf', { path: '/a.pdf' });
    object.replyHeld.fire(lastId(), false, 'aa');
    FakeRequest.made[0].answer(0, '{"code":"ACCESS","file":"a.pdf"}');
    await expect(call).rejects.toEqual({ code: 'ACCESS', file: 'a.pdf' });
  });

  it.each([
    ['refused by the program', (r: FakeRequest) => r.answer(404, '')],
    ['a server error', (r: FakeRequest) => r.answer(500, '{"a":1}')],
    ['an empty body', (r: FakeRequest) => r.answer(200, '')],
    ['no body', (r: FakeRequest) => r.answer(0, null)],
    ['a network error', (r: FakeRequest) => r.onerror?.()],
    ['an aborted request', (r: FakeRequest) => r.onabort?.()],
    ['a body that is not JSON', (r: FakeRequest) => r.answer(200, '{"cut')],
  ])("a held reply that cannot be had fails the call with the bridge's own error: %s", async (_label, fail) => {
    const { object, bridge, lastId } = await openBridge();
    const call = bridge.invokeCommand('preview_pdf', { path: '/a.pdf', request: null });
    object.replyHeld.fire(lastId(), true, 'bb');
    fail(FakeRequest.made[0]);
    await expect(call).rejects.toEqual({ code: 'PROCESS' });
  });

  it('keeps events in order while a held one is fetched, and drops one whose text is lost', async () => {
    const { object, events } = await openBridge();
    object.eventHeld.fire('workflow-progress', 'first');
    object.event.fire('workflow-progress', '{"n":2}');
    object.eventHeld.fire('workflow-progress', 'lost');
    object.event.fire('workflow-progress', '{"n":4}');
    await flush();
    expect(events).toEqual([]);
    expect(FakeRequest.made.map((r) => r.url)).toEqual([`${HELD_PATH}first`, `${HELD_PATH}lost`]);
    FakeRequest.made[1].answer(404, '');
    await flush();
    expect(events).toEqual([]);
    FakeRequest.made[0].answer(200, '{"n":1}');
    await flush();
    expect(events).toEqual([{ n: 1 }, { n: 2 }, { n: 4 }]);
    object.event.fire('workflow-progress', '{"n":5}');
    expect(events.at(-1)).toEqual({ n: 5 });
  });
});
