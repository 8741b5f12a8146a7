// The bridge as the interface tests see it. A test file replaces the real one with
//   vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));
// and scripts the back end through `fakeBridge`, which test/setup.ts resets before each test.
import { vi, type Mock } from 'vitest';
import type * as Bridge from '../bridge/bridge';
import type { CommandName } from '../bridge/commands';

type DocumentMocks = { [K in keyof Bridge.DocumentCommands]: Mock<Bridge.DocumentCommands[K]> };
type Listener = (payload: unknown) => void;

const listeners = new Map<string, Set<Listener>>();

export const fakeBridge = {
  desktop: true,
  /** Makes listenEvent throw, as when the channel has no events. */
  listenFails: false,
  /** Every invokeCommand and callCommand, with the arguments as given. */
  command: vi.fn<(name: CommandName, args?: Record<string, unknown>) => Promise<unknown>>(),
  documents: {
    choose: vi.fn(),
    inspect: vi.fn(),
    generate: vi.fn(),
    copy: vi.fn(),
    protect: vi.fn(),
    unlock: vi.fn(),
    savePassword: vi.fn(),
    discard: vi.fn(),
    reveal: vi.fn(),
  } satisfies DocumentMocks as DocumentMocks,
  /** Delivers a back-end event to its current listeners. */
  emit(name: string, payload: unknown) {
    listeners.get(name)?.forEach((listener) => listener(payload));
  },
  isListening: (name: string) => (listeners.get(name)?.size ?? 0) > 0,
  /** The commands sent under one name, as [name, args] pairs. */
  calls: (name: CommandName) => fakeBridge.command.mock.calls.filter(([sent]) => sent === name),
  reset() {
    fakeBridge.desktop = true;
    fakeBridge.listenFails = false;
    listeners.clear();
    fakeBridge.command.mockReset();
    Object.values(fakeBridge.documents).forEach((mock) => mock.mockReset());
  },
};

function send(name: CommandName, args?: Record<string, unknown>) {
  return fakeBridge.command(name, args);
}

export const bridgeModule = {
  get isDesktop() {
    return fakeBridge.desktop;
  },
  invokeCommand: send as typeof Bridge.invokeCommand,
  callCommand: send as typeof Bridge.callCommand,
  listenEvent(name: string, listener: Listener) {
    if (fakeBridge.listenFails) throw new Error('no events');
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  },
  documentCommands: fakeBridge.documents,
} satisfies Partial<typeof Bridge>;
