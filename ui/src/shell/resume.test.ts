import { describe, expect, it, vi } from 'vitest';
import { followRun, NOTHING, readSession, restartNotice, resumedScreen, type Session } from './resume';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));

const handoff = (folder: string | null) => ({
  password: 'Tq8#vLz2!pWm4$kRx',
  path: '/out/a.pdf',
  name: 'a.pdf',
  folder,
  remainingMs: 250_000,
  saved: false,
});
const running = (command: string, progress = null) => ({ command, about: {}, progress });
const ended = (command: string, reply: unknown = null) => ({ command, about: {}, ok: true, reply });

describe('what a page that comes back shows', () => {
  it.each<[string, Session, string | null, string]>([
    ['nothing', NOTHING, null, 'viewRestarted'],
    ['a protection at work', { ...NOTHING, running: running('protect_pdf') }, 'protect', 'viewRestartedRunning'],
    ['a removal that ended', { ...NOTHING, ended: ended('unlock_pdf') }, 'unlock', 'viewRestartedEnded'],
    ['a folder run at work', { ...NOTHING, running: running('run_workflow') }, 'automation', 'viewRestartedRunning'],
    // Its reply was shown before; only its backup is left.
    ['a protection’s pending backup', { ...NOTHING, pending: handoff(null) }, 'protect', 'viewRestartedBackup'],
    ['a folder’s pending backup', { ...NOTHING, pending: handoff('/out/Acme') }, 'automation', 'viewRestartedBackup'],
    // Another screen's command is nothing these screens can show.
    ['a batch at work', { ...NOTHING, running: running('batch_protect') }, null, 'viewRestarted'],
  ])('%s', (_, session, screen, notice) => {
    expect(resumedScreen(session)).toBe(screen);
    expect(restartNotice(session)).toBe(notice);
  });

  it('reads a malformed answer as nothing, and a hand-off without its password as none', () => {
    for (const answer of [null, 'x', 3, {}, { running: { about: {} } }]) expect(readSession(answer)).toEqual(NOTHING);
    expect(readSession({ pending: { path: '/a.pdf' } }).pending).toBeNull();
    expect(readSession({ pending: { ...handoff(null), folder: 7 } }).pending?.folder).toBeNull();
  });
});

describe('following a run at work', () => {
  it('asks until it ends, hands on its progress, and ends with the outcome and the hand-off it left', async () => {
    const at = (index: number) => ({ ...running('run_workflow'), progress: { index, total: 3, stage: 'protect' } });
    const answers = [
      { ...NOTHING, running: at(2) },
      { ...NOTHING, ended: ended('run_workflow', { items: [], cancelled: false }), pending: handoff('/out/Acme') },
    ];
    const ask = vi.fn(async () => answers.shift());
    const progress = vi.fn();
    const last = await followRun({ ...NOTHING, running: at(1) }, ask, progress);
    expect(ask).toHaveBeenCalledTimes(2);
    expect(progress.mock.calls.map(([p]) => p.index)).toEqual([1, 2]);
    expect(last.running).toBeNull();
    expect(last.ended?.reply).toEqual({ items: [], cancelled: false });
    expect(last.pending?.folder).toBe('/out/Acme');
  });

  it('asks nothing when nothing runs', async () => {
    const ask = vi.fn();
    const first = { ...NOTHING, ended: ended('protect_pdf') };
    expect(await followRun(first, ask, () => {})).toEqual(first);
    expect(ask).not.toHaveBeenCalled();
  });
});
