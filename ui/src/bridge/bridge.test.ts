import { describe, expect, expectTypeOf, it, vi } from 'vitest';
import { createCommandBridge } from './bridge';
import type { DocumentCommands } from './bridge';
import type { MarkRequest, PdfInfo, VaultItem } from './commands';
import { errorText } from './errors';
import type { Transport } from './transport';
import { i18n } from '../i18n';

const MARK: MarkRequest = {
  path: '/a.pdf',
  mode: 'watermark',
  text: 'x',
  pages: '',
  position: 'center',
  size: 24,
  rotation: 0,
  opacity: 0.4,
  start: 1,
};

/** A scripted back end: records what was sent and answers on demand. */
function fakeTransport() {
  const sent: Array<{ id: number; name: string; args: unknown }> = [];
  let reply: (id: number, ok: boolean, json: string) => void = () => {};
  let event: (name: string, json: string) => void = () => {};
  const transport: Transport = {
    send: (id, name, argsJson) => sent.push({ id, name, args: JSON.parse(argsJson) }),
    onReply: (h) => (reply = h),
    onEvent: (h) => (event = h),
  };
  return {
    transport,
    sent,
    answer: (index: number, ok: boolean, json: string) => reply(sent[index].id, ok, json),
    reply: (id: number, ok: boolean, json: string) => reply(id, ok, json),
    emit: (name: string, json: string) => event(name, json),
  };
}

function desktopBridge() {
  const fake = fakeTransport();
  const bridge = createCommandBridge({ desktop: true, transport: () => fake.transport });
  return { fake, bridge };
}

describe('invokeCommand', () => {
  it('sends the name and a JSON object of the arguments, an empty one when there are none', () => {
    const { fake, bridge } = desktopBridge();
    void bridge.invokeCommand('inspect_pdf', { path: '/docs/a.pdf' });
    void bridge.invokeCommand('take_opened_pdf');
    expect(fake.sent.map(({ name, args }) => [name, args])).toEqual([
      ['inspect_pdf', { path: '/docs/a.pdf' }],
      ['take_opened_pdf', {}],
    ]);
    expect(new Set(fake.sent.map((s) => s.id)).size).toBe(2);
  });

  it.each([
    ['an object', '{"path":"/a.pdf","pages":3}', { path: '/a.pdf', pages: 3 }],
    ['null', 'null', null],
    ['a text', '"Xy7-secret"', 'Xy7-secret'],
  ])('resolves with the decoded reply: %s', async (_label, json, expected) => {
    const { fake, bridge } = desktopBridge();
    const call = bridge.invokeCommand('app_platform');
    fake.answer(0, true, json);
    await expect(call).resolves.toEqual(expected);
  });

  it('rejects with the decoded failure value', async () => {
    const { fake, bridge } = desktopBridge();
    const call = bridge.invokeCommand('inspect_pdf', { path: '/a.pdf' });
    fake.answer(0, false, '{"code":"ACCESS","file":"a.pdf"}');
    await expect(call).rejects.toEqual({ code: 'ACCESS', file: 'a.pdf' });
  });

  it.each([
    ['en', 'Something went wrong. Please try again.'],
    ['fr', 'Une erreur est survenue. Veuillez réessayer.'],
  ])('shows a failure told as a text, an argument the back end could not read, as the program says it (%s)', async (language, text) => {
    const { fake, bridge } = desktopBridge();
    const call = bridge.invokeCommand('mark_pdf', { request: { ...MARK, start: Number.NaN } });
    expect(fake.sent[0].args).toMatchObject({ request: { start: null } });
    fake.answer(0, false, JSON.stringify('invalid args `request` for command `mark_pdf`: invalid type: null, expected u64'));
    const failure = await call.catch((failed: unknown) => failed);
    await i18n.changeLanguage(language);
    try {
      expect(errorText(failure)).toBe(text);
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it.each([true, false])('turns an undecodable reply (ok=%s) into a PROCESS failure', async (ok) => {
    const { fake, bridge } = desktopBridge();
    const call = bridge.invokeCommand('app_platform');
    fake.answer(0, ok, '{not json');
    await expect(call).rejects.toEqual({ code: 'PROCESS' });
  });

  // Long replies, as a document's Base64 is, decode as JSON.parse decodes them.
  const long = 'QUJD'.repeat(20000);
  it.each([
    ['a plain string', `"${long}"`],
    ['a string with escapes', `"${long}\\n\\u00e9\\"${long}"`],
    ['a string with spaces around it', ` "${long}" `],
    ['an object holding the string', `{"data":"${long}"}`],
    ['a string with a raw control character', `"${long}\u0001"`],
    ['a string without its closing quote', `"${long}`],
    ['two strings', `"${long}""${long}"`],
    ['a string followed by more', `"${long}"x`],
  ])('decodes a long reply the way JSON.parse does: %s', async (_label, json) => {
    const { fake, bridge } = desktopBridge();
    const call = bridge.invokeCommand('preview_pdf', { path: '/a.pdf', request: null });
    fake.answer(0, true, json);
    let expected: unknown;
    try {
      expected = JSON.parse(json);
    } catch {
      await expect(call).rejects.toEqual({ code: 'PROCESS' });
      return;
    }
    await expect(call).resolves.toEqual(expected);
  });

  it('matches replies to calls by id, whatever their order, and ignores unknown or repeated ids', async () => {
    const { fake, bridge } = desktopBridge();
    const first = bridge.invokeCommand('app_platform');
    const second = bridge.invokeCommand('ocr_status');
    fake.reply(9999, true, '"stray"');
    fake.answer(1, true, '"second"');
    fake.answer(0, false, '{"code":"BUSY"}');
    fake.answer(1, true, '"again"');
    await expect(second).resolves.toBe('second');
    await expect(first).rejects.toEqual({ code: 'BUSY' });
  });

  it('creates the transport only once, on first use', () => {
    const fake = fakeTransport();
    const factory = vi.fn(() => fake.transport);
    const bridge = createCommandBridge({ desktop: true, transport: factory });
    expect(factory).not.toHaveBeenCalled();
    void bridge.invokeCommand('app_platform');
    void bridge.invokeCommand('ocr_status');
    expect(factory).toHaveBeenCalledTimes(1);
  });
});

describe('outside the desktop program', () => {
  const factory = vi.fn();
  const bridge = createCommandBridge({ desktop: false, transport: factory });

  it.each([
    ['callCommand', () => bridge.callCommand('inspect_pdf', { path: '/a.pdf' })],
    ['invokeCommand', () => bridge.invokeCommand('take_opened_pdf')],
    ['documentCommands.choose', () => bridge.documentCommands.choose()],
    [
      'documentCommands.protect',
      () => bridge.documentCommands.protect('/a.pdf', 'p', 'p', false, false, { print: true, copy: true, modify: true, annotate: true }),
    ],
  ])('%s rejects with NOT_DESKTOP and reaches no transport', async (_name, run) => {
    await expect(run()).rejects.toEqual({ code: 'NOT_DESKTOP' });
    expect(factory).not.toHaveBeenCalled();
  });

  it('discard resolves without a call', async () => {
    await expect(bridge.documentCommands.discard()).resolves.toBeUndefined();
    expect(factory).not.toHaveBeenCalled();
  });
});

describe('documentCommands', () => {
  const permissions = { print: true, copy: false, modify: false, annotate: true };
  const cases: Array<[string, (d: DocumentCommands) => Promise<unknown>, string, Record<string, unknown>]> = [
    ['choose', (d) => d.choose(), 'choose_pdf', {}],
    ['inspect', (d) => d.inspect('/a.pdf'), 'inspect_pdf', { path: '/a.pdf' }],
    ['generate', (d) => d.generate(24), 'generate_password', { length: 24 }],
    ['copy', (d) => d.copy('pw', 30), 'copy_password', { password: 'pw', seconds: 30 }],
    [
      'protect',
      (d) => d.protect('/a.pdf', 'pw1', 'pw2', true, false, permissions),
      'protect_pdf',
      { path: '/a.pdf', password: 'pw1', confirmation: 'pw2', generated: true, acknowledged: false, permissions },
    ],
    ['unlock', (d) => d.unlock('/a.pdf', 'pw'), 'unlock_pdf', { path: '/a.pdf', password: 'pw' }],
    ['savePassword', (d) => d.savePassword(), 'save_password', {}],
    ['discard', (d) => d.discard(), 'discard_password', {}],
    ['reveal', (d) => d.reveal(), 'reveal_result', {}],
  ];
  it.each(cases)('%s sends its command with its arguments', (_member, run, name, args) => {
    const { fake, bridge } = desktopBridge();
    void run(bridge.documentCommands);
    expect(fake.sent).toEqual([{ id: expect.any(Number), name, args }]);
  });
});

describe('listenEvent', () => {
  it('delivers decoded payloads of its event only, until unsubscribed', () => {
    const { fake, bridge } = desktopBridge();
    const progress = vi.fn();
    const stop = bridge.listenEvent('workflow-progress', progress);
    fake.emit('workflow-progress', '{"index":1,"total":3,"stage":"protect"}');
    fake.emit('drag-drop', '{"paths":["/a.pdf"]}');
    fake.emit('workflow-progress', 'garbage');
    stop();
    fake.emit('workflow-progress', '{"index":2,"total":3,"stage":"save"}');
    expect(progress.mock.calls).toEqual([[{ index: 1, total: 3, stage: 'protect' }]]);
  });
});

describe('the command map', () => {
  // Checked by the compiler when the build runs tsc; run, the calls only reach the fake wire.
  it('rejects unknown commands and wrong arguments, and types each reply', () => {
    const { bridge } = desktopBridge();
    // @ts-expect-error not a command of the back end
    void bridge.invokeCommand('no_such_command');
    // @ts-expect-error its path is required
    void bridge.invokeCommand('inspect_pdf');
    // @ts-expect-error a length is a number
    void bridge.callCommand('generate_password', { length: '20' });
    // @ts-expect-error the back end reads no such argument
    void bridge.callCommand('vault_delete', { id: 'a', ids: ['b'] });
    expectTypeOf(bridge.callCommand('vault_items')).resolves.toEqualTypeOf<VaultItem[]>();
    expectTypeOf(bridge.invokeCommand('choose_pdfs')).resolves.toEqualTypeOf<PdfInfo[]>();
  });
});
