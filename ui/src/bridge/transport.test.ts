import { afterEach, describe, expect, it, vi } from 'vitest';
import { CHANNEL_SCRIPT, createQtTransport, hasDesktopMarker, type QWebChannelConstructor } from './transport';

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
  return { invoke: vi.fn(), reply: signal(), event: signal() };
}

function fakeWindow(extra: Partial<Window>): Window {
  return Object.assign(Object.create(window), { qt: { webChannelTransport: {} }, document }, extra) as Window;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  document.head.querySelectorAll('script').forEach((s) => s.remove());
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
