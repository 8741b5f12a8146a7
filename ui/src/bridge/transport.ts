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
  /** A large reply's or event's tokens, joined by commas; each slice of its text is fetched from HELD_PATH + token. */
  replyHeld?: QtSignal<[number, boolean, string]>;
  eventHeld?: QtSignal<[string, string]>;
}
interface QtChannel {
  objects: Record<string, unknown>;
}
export type QWebChannelConstructor = new (transport: unknown, ready: (channel: QtChannel) => void) => unknown;

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: QWebChannelConstructor;
    XMLHttpRequest: typeof XMLHttpRequest;
  }
}

export const CHANNEL_OBJECT = 'bridge';
export const CHANNEL_SCRIPT = '/qwebchannel.js';
export const HELD_PATH = '/reply/';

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

// Answer given to calls when the channel never comes up, or when a held reply cannot be
// fetched: the work's result did not reach the page.
const CHANNEL_FAILURE = JSON.stringify({ code: 'PROCESS' });

/**
 * One slice of a held text, fetched once by its token. XHR, because Qt WebEngine 6.4 cannot
 * fetch() from the application's own scheme; null when it cannot be had.
 */
function fetchSlice(global: Window, token: string): Promise<string | null> {
  return new Promise((resolve) => {
    const request = new global.XMLHttpRequest();
    request.open('GET', HELD_PATH + encodeURIComponent(token), true);
    // Text, decoded by the engine while the bytes arrive: bytes decoded once they are all
    // in need two more copies of a 60 MB text, which cost more than its whole way here.
    // UTF-8 as the channel decodes it, whatever the headers say: a malformed sequence
    // becomes U+FFFD. The program never cuts a slice inside a character.
    request.overrideMimeType('application/json; charset=utf-8');
    request.responseType = 'text';
    request.onload = () => {
      // Local schemes report status 0 on success.
      const ok = request.status === 200 || request.status === 0;
      const body: unknown = request.response;
      const text = ok && typeof body === 'string' ? body : '';
      resolve(text === '' ? null : text);
    };
    request.onerror = () => resolve(null);
    request.onabort = () => resolve(null);
    request.send();
  });
}

/**
 * A held text: its slices' tokens, joined by commas, each fetched once. They are fetched side
 * by side (the engine moves one fetch's body 64 KiB a round trip) and joined in their order;
 * null when any of them cannot be had.
 */
export async function fetchHeld(global: Window, tokens: string): Promise<string | null> {
  const slices = await Promise.all(tokens.split(',').map((token) => fetchSlice(global, token)));
  return slices.some((slice) => slice === null) ? null : slices.join('');
}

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
  // Events keep their order: one that waits for its text holds back those after it.
  const events: Array<{ name: string; json: Promise<string | null> | string }> = [];

  const deliverReply = (id: number, ok: boolean, json: string) => replyHandlers.forEach((h) => h(id, ok, json));
  const failOne = (id: number) => deliverReply(id, false, CHANNEL_FAILURE);
  const fail = () => {
    broken = true;
    queued.splice(0).forEach(([id]) => failOne(id));
  };

  const drainEvents = async () => {
    while (events.length) {
      const { name, json } = events[0];
      const text = typeof json === 'string' ? json : await json;
      events.shift();
      // An event whose text is lost is dropped, as one that never came.
      if (text === null) continue;
      for (const handler of eventHandlers) {
        try {
          handler(name, text);
        } catch (error) {
          // Still reported as the handler's own failure, without stopping the events after it.
          setTimeout(() => {
            throw error;
          });
        }
      }
    }
  };
  const queueEvent = (name: string, json: Promise<string | null> | string) => {
    events.push({ name, json });
    if (events.length === 1) void drainEvents();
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
      object.reply.connect(deliverReply);
      object.event.connect(queueEvent);
      object.replyHeld?.connect((id, ok, tokens) => {
        void fetchHeld(global, tokens).then((text) => (text === null ? failOne(id) : deliverReply(id, ok, text)));
      });
      object.eventHeld?.connect((name, tokens) => queueEvent(name, fetchHeld(global, tokens)));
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
