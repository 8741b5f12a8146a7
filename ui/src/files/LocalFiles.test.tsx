import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test/fakeBridge';
import { LocalFiles } from './LocalFiles';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function mount(replies: Record<string, () => unknown>) {
  fakeBridge.command.mockImplementation(async (name) => replies[name]?.());
  const onProtect = vi.fn();
  const onScan = vi.fn();
  render(<LocalFiles onProtect={onProtect} onScan={onScan} />);
  return { onProtect, onScan };
}

describe('LocalFiles', () => {
  it('offers scanning and importing when the folder is empty', async () => {
    const { onProtect, onScan } = mount({ local_documents: () => [], choose_pdf: () => ({ path: '/d/in.pdf', name: 'in.pdf' }) });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Make a PDF from images' }));
    fireEvent.click(screen.getByRole('button', { name: 'Import a PDF' }));
    await settle();
    expect(onScan).toHaveBeenCalled();
    expect(onProtect).toHaveBeenCalledWith('/d/in.pdf');
  });

  it('lists the documents once and hands one to protection', async () => {
    const { onProtect } = mount({
      app_platform: () => 'macos',
      local_documents: () => [{ path: '/app/documents/a.pdf', name: 'a.pdf', size: 1_500_000, pages: 2, protected: false }],
    });
    await settle();
    expect(screen.getByText('1 document')).toBeTruthy();
    expect(screen.getByText('1.5 MB')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Protect · a.pdf' }));
    expect(onProtect).toHaveBeenCalledWith('/app/documents/a.pdf', undefined);
    expect(fakeBridge.calls('local_documents')).toHaveLength(1);
  });

  it.each([
    ['macos', false],
    ['linux', false],
    ['windows', false],
    ['ios', true],
    ['android', true],
  ])('on %s offers Share: %s', async (platform, offered) => {
    mount({
      app_platform: () => platform,
      local_documents: () => [{ path: '/app/documents/a.pdf', name: 'a.pdf', size: 1_000, protected: false }],
      share_document: () => {
        throw { code: 'CLIPBOARD' };
      },
    });
    await settle();
    expect(screen.getByRole('button', { name: 'Protect · a.pdf' })).toBeTruthy();
    const share = screen.queryByRole('button', { name: 'Share · a.pdf' });
    expect(Boolean(share)).toBe(offered);
    if (!share) return;
    fireEvent.click(share);
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Sharing failed.');
  });

  it('offers no Share while the platform is unknown', async () => {
    mount({
      app_platform: () => {
        throw { code: 'PROCESS' };
      },
      local_documents: () => [{ path: '/app/documents/a.pdf', name: 'a.pdf', size: 1_000, protected: false }],
    });
    await settle();
    expect(screen.getByRole('button', { name: 'Protect · a.pdf' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /^Share/ })).toBeNull();
  });

  it('names a received copy as it came, and removes it only once the user agrees', async () => {
    const received = {
      path: '/app/documents/received_1.pdf',
      name: 'received_1.pdf',
      size: 2000,
      protected: false,
      received: { name: 'Offre signée.pdf', at: '2026-03-04T10:20:00Z' },
    };
    const { onProtect } = mount({ local_documents: () => [received], remove_local_document: () => null });
    await settle();
    expect(screen.getByText('Offre signée.pdf')).toBeTruthy();
    expect(screen.queryByText('received_1.pdf')).toBeNull();
    expect(screen.getByText(/^Received on .*2026.* · 2 kB$/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Protect · Offre signée.pdf' }));
    expect(onProtect).toHaveBeenCalledWith('/app/documents/received_1.pdf', received.received);

    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole('button', { name: 'Remove · Offre signée.pdf' }));
    await settle();
    expect(fakeBridge.calls('remove_local_document')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Remove · Offre signée.pdf' }));
    await settle();
    expect(confirm.mock.calls[1][0]).toContain('“Offre signée.pdf”');
    expect(fakeBridge.calls('remove_local_document')).toEqual([['remove_local_document', { path: '/app/documents/received_1.pdf' }]]);
    expect(screen.queryByText('Offre signée.pdf')).toBeNull();
    confirm.mockRestore();
  });

  it('says the folder could not be read', async () => {
    mount({
      local_documents: () => {
        throw { code: 'ACCESS' };
      },
    });
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('The application’s files could not be read.');
  });
});
