// The wire under the command bridge. Kept apart so tests can replace it and
// so the Qt side has one small contract to honour (see README.md here).

export interface Transport {
  /** Sends one command; the reply comes later through `onReply`. */
  send(id: number, name: string, argsJson: string): void;
  onReply(handler: (id: number, ok: boolean, json: string) => void): void;
  onEvent(handler: (name: string, json: string) => void): void;
}

/** Qt's QWebChannel, as loaded from qwebchannel.js. */
interface QtSignal<A extends unknown[]> {
  connect(callback: (...args: A) => void): void;
}
export interface QtBridgeObject {
  invoke(id: number, name: string, argsJson: string): void;
  reply: QtSignal<[number, boolean, string]>;
  event: QtSignal<[string, string]>;
}
interface QtChannel {
  objects: Record<string, unknown>;
}
export type QWebChannelConstructor = new (transport: unknown, ready: (channel: QtChannel) => void) => unknown;

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: QWebChannelConstructor;
  }
}

export const CHANNEL_OBJECT = 'bridge';
export const CHANNEL_SCRIPT = '/qwebchannel.js';

/** The desktop program's marker: Qt sets this transport on pages it gives a web channel. */
export function hasDesktopMarker(global: Window): boolean {
  const qt = global.qt;
  return typeof qt === 'object' && qt !== null && typeof qt.webChannelTransport === 'object' && qt.webChannelTransport !== null;
}

function loadScript(doc: Document, src: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    script.src = src;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error(`cannot load ${src}`));
    doc.head.appendChild(script);
  });
}

// Answer given to calls when the channel never comes up: the work did not run.
const CHANNEL_FAILURE = JSON.stringify({ code: 'PROCESS' });

/**
 * Transport over QWebChannel. Commands sent before the channel is ready are
 * queued; if it cannot come up, each of them gets a failed reply.
 */
export function createQtTransport(global: Window): Transport {
  let object: QtBridgeObject | null = null;
  let broken = false;
  const queued: Array<[number, string, string]> = [];
  const replyHandlers: Array<(id: number, ok: boolean, json: string) => void> = [];
  const eventHandlers: Array<(name: string, json: string) => void> = [];

  const failOne = (id: number) => replyHandlers.forEach((h) => h(id, false, CHANNEL_FAILURE));
  const fail = () => {
    broken = true;
    queued.splice(0).forEach(([id]) => failOne(id));
  };

  const ctor = global.QWebChannel
    ? Promise.resolve(global.QWebChannel)
    : loadScript(global.document, CHANNEL_SCRIPT).then(() => {
        if (!global.QWebChannel) throw new Error('QWebChannel missing');
        return global.QWebChannel;
      });

  ctor.then((QWebChannel) => {
    new QWebChannel(global.qt?.webChannelTransport, (channel) => {
      const candidate = channel.objects[CHANNEL_OBJECT] as QtBridgeObject | undefined;
      if (!candidate || typeof candidate.invoke !== 'function') {
        fail();
        return;
      }
      object = candidate;
      object.reply.connect((id, ok, json) => replyHandlers.forEach((h) => h(id, ok, json)));
      object.event.connect((name, json) => eventHandlers.forEach((h) => h(name, json)));
      for (const [id, name, args] of queued.splice(0)) object.invoke(id, name, args);
    });
  }, fail);

  return {
    send(id, name, argsJson) {
      if (object) object.invoke(id, name, argsJson);
      else if (broken) failOne(id);
      else queued.push([id, name, argsJson]);
    },
    onReply(handler) {
      replyHandlers.push(handler);
    },
    onEvent(handler) {
      eventHandlers.push(handler);
    },
  };
}
