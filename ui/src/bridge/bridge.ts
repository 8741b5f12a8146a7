import type { ArgsParameter, CommandName, CommandReply, OperationResult, PdfInfo, Permissions } from './commands';
import { createQtTransport, hasDesktopMarker, type Transport } from './transport';

export type { OperationResult, PdfInfo, Permissions } from './commands';

/** The failure shape shared with the back end. */
export interface AppFailure {
  code: string;
  file?: string;
  /** For a text refused for a character it holds: which text, and that character. */
  field?: string;
  character?: string;
}

export interface CommandBridge {
  isDesktop: boolean;
  invokeCommand<N extends CommandName>(name: N, ...args: ArgsParameter<N>): Promise<CommandReply<N>>;
  callCommand<N extends CommandName>(name: N, ...args: ArgsParameter<N>): Promise<CommandReply<N>>;
  /** Subscribes to a back-end event by name; returns the unsubscribe function. */
  listenEvent(name: string, handler: (payload: unknown) => void): () => void;
  documentCommands: DocumentCommands;
  /** Sends any command by name, unchecked: for the end-to-end tests' hook only. */
  send(name: string, args: object): Promise<unknown>;
}

export interface DocumentCommands {
  choose(): Promise<PdfInfo | null>;
  inspect(path: string): Promise<PdfInfo>;
  generate(length: number): Promise<string>;
  copy(password: string, seconds: number): Promise<null>;
  protect(
    path: string,
    password: string,
    confirmation: string,
    generated: boolean,
    acknowledged: boolean,
    permissions: Permissions,
  ): Promise<OperationResult | null>;
  unlock(path: string, password: string): Promise<OperationResult | null>;
  savePassword(): Promise<string | null>;
  /** Resolves at once outside the desktop program: there is nothing to discard. */
  discard(): Promise<null | undefined>;
  reveal(): Promise<null>;
}

const notDesktop = (): AppFailure => ({ code: 'NOT_DESKTOP' });
// A reply that is not JSON or a channel that never came up: the work did not finish.
const processFailure = (): AppFailure => ({ code: 'PROCESS' });
const unreadFailure = (): AppFailure => ({ code: 'GENERIC' });

// A long JSON text that is one string without escapes (a document's Base64) is its own
// characters between the quotes: taken as they are, without a parse of the whole text.
const LONG = 65536;
// Control characters are not allowed raw in a JSON string: such a text goes to JSON.parse.
// eslint-disable-next-line no-control-regex
const PLAIN_STRING = /^"[^"\\\u0000-\u001f]*"$/;

function decode(json: string): { ok: true; value: unknown } | { ok: false } {
  if (json.length > LONG && PLAIN_STRING.test(json)) return { ok: true, value: json.slice(1, -1) };
  try {
    return { ok: true, value: JSON.parse(json) };
  } catch {
    return { ok: false };
  }
}

export function createCommandBridge(options: { desktop: boolean; transport?: () => Transport }): CommandBridge {
  const { desktop } = options;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let nextId = 1;
  let transport: Transport | null = null;

  const settle = (id: number, ok: boolean, json: string) => {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    const decoded = decode(json);
    if (!decoded.ok) entry.reject(processFailure());
    else if (ok) entry.resolve(decoded.value);
    // A failure told as a bare text is the dispatcher's own: a command or an argument it could
    // not read, in the parser's words, which are no sentence for the user.
    else entry.reject(typeof decoded.value === 'string' ? unreadFailure() : decoded.value);
  };

  const connect = (): Transport | null => {
    if (transport || !desktop || !options.transport) return transport;
    transport = options.transport();
    transport.onReply(settle);
    transport.onEvent((name, json) => {
      const set = listeners.get(name);
      if (!set) return;
      const decoded = decode(json);
      if (!decoded.ok) return;
      set.forEach((handler) => handler(decoded.value));
    });
    return transport;
  };

  // The wire itself knows no command: the page's test hook sends any name through it.
  function send(name: string, args: object): Promise<unknown> {
    const wire = connect();
    if (!wire) return Promise.reject(notDesktop());
    let argsJson: string;
    try {
      argsJson = JSON.stringify(args);
    } catch (error) {
      return Promise.reject(error);
    }
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      wire.send(id, name, argsJson);
    });
  }

  function invokeCommand<N extends CommandName>(name: N, ...args: ArgsParameter<N>): Promise<CommandReply<N>> {
    // The reply's shape is the back end's side of the command map.
    return send(name, args[0] ?? {}) as Promise<CommandReply<N>>;
  }

  function callCommand<N extends CommandName>(name: N, ...args: ArgsParameter<N>): Promise<CommandReply<N>> {
    if (!desktop) return Promise.reject(notDesktop());
    return invokeCommand(name, ...args);
  }

  function listenEvent(name: string, handler: (payload: unknown) => void): () => void {
    connect();
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(handler);
    return () => {
      set!.delete(handler);
    };
  }

  const documentCommands: DocumentCommands = {
    choose: () => callCommand('choose_pdf'),
    inspect: (path) => callCommand('inspect_pdf', { path }),
    generate: (length) => callCommand('generate_password', { length }),
    copy: (password, seconds) => callCommand('copy_password', { password, seconds }),
    protect: (path, password, confirmation, generated, acknowledged, permissions) =>
      callCommand('protect_pdf', { path, password, confirmation, generated, acknowledged, permissions }),
    unlock: (path, password) => callCommand('unlock_pdf', { path, password }),
    savePassword: () => callCommand('save_password'),
    discard: () => (desktop ? callCommand('discard_password') : Promise.resolve(undefined)),
    reveal: () => callCommand('reveal_result'),
  };

  return { isDesktop: desktop, invokeCommand, callCommand, listenEvent, documentCommands, send };
}

const defaultBridge = createCommandBridge({
  desktop: typeof window !== 'undefined' && hasDesktopMarker(window),
  transport: () => createQtTransport(window),
});

export const isDesktop = defaultBridge.isDesktop;
export const invokeCommand = defaultBridge.invokeCommand;
export const callCommand = defaultBridge.callCommand;
export const listenEvent = defaultBridge.listenEvent;
export const documentCommands = defaultBridge.documentCommands;

// The test build of the desktop program marks the page so that end-to-end tests can send
// commands through this same bridge; the program users run never sets the marker.
declare global {
  interface Window {
    __QUORVANE_E2E__?: boolean;
    __quorvaneInvoke?: (name: string, args?: object) => Promise<unknown>;
    __quorvaneEvents?: Array<[string, unknown]>;
  }
}
if (typeof window !== 'undefined' && window.__QUORVANE_E2E__ === true && isDesktop) {
  window.__quorvaneInvoke = (name, args) => defaultBridge.send(name, args ?? {});
  window.__quorvaneEvents = [];
  listenEvent('drag-drop', (payload) => window.__quorvaneEvents?.push(['drag-drop', payload]));
}
