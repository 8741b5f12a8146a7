import { useCallback, useEffect, useRef, useState } from 'react';
import { KeyRound, LockKeyhole, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { callCommand } from '../bridge/bridge';
import { errorText } from '../bridge/errors';
import { ActionButton } from '../components/ActionButton';
import { ErrorToast } from '../components/ErrorToast';
import { PasswordField } from '../components/PasswordField';
import { useCopiedMark } from '../hooks/useCopiedMark';
import { useLatestCallback } from '../hooks/useLatestCallback';
import { useRunner } from '../hooks/useRunner';
import { pageOf, searchItems, type VaultItem } from './vaultSearch';

export interface VaultPageProps {
  onBusy: (busy: boolean) => void;
  length: number;
  clipboardSeconds: number;
}

export const LOCK_DELAY_MS = 120_000;
const LABEL_MAX = 120;

export function VaultPage({ onBusy, length, clipboardSeconds }: VaultPageProps) {
  const { t, i18n } = useTranslation('app');
  const [items, setItems] = useState<VaultItem[] | null>(null);
  const [label, setLabel] = useState('');
  const [password, setPassword] = useState('');
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(0);
  const [selection, setSelection] = useState<string[]>([]);
  const [expanded, setExpanded] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [status, setStatus] = useState('');
  // The key of the entry whose password was copied, '' for none.
  const { copied, mark: markCopied, clear: clearCopied } = useCopiedMark('');
  const [pendingDeletion, setPendingDeletion] = useState<string[] | null>(null);
  // Bumped by every lock: a reply to a call made before it changes nothing.
  const generation = useRef(0);
  const runner = useRunner();
  const reportBusy = useLatestCallback(onBusy);

  useEffect(
    () => () => {
      generation.current += 1;
      reportBusy(false);
    },
    [reportBusy],
  );

  const run = (body: (current: () => boolean) => Promise<void>) => {
    const mine = generation.current;
    const current = () => generation.current === mine;
    return runner.run(
      {
        start: () => {
          setBusy(true);
          reportBusy(true);
          setError('');
          setStatus('');
        },
        fail: (failure) => {
          if (current()) setError(errorText(failure));
        },
        end: () => {
          setBusy(false);
          reportBusy(false);
        },
      },
      () => body(current),
    );
  };

  const lock = useCallback(() => {
    generation.current += 1;
    setItems(null);
    setLabel('');
    setPassword('');
    setSelection([]);
    setSearch('');
    setExpanded('');
    clearCopied();
    setStatus('');
    setError('');
    setPage(0);
    setPendingDeletion(null);
  }, [clearCopied]);

  const isOpen = items !== null;
  // Counted from the opening: activity does not extend it.
  useEffect(() => {
    if (!isOpen) return;
    const timer = setTimeout(lock, LOCK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [isOpen, lock]);

  const open = () =>
    run(async (current) => {
      const list = await callCommand('vault_items');
      if (current()) setItems(list);
    });

  const generate = () =>
    run(async (current) => {
      const generated = await callCommand('generate_password', { length });
      if (!current()) return;
      setPassword(generated);
      clearCopied();
    });

  const copy = (key: string, secret: string) =>
    run(async (current) => {
      await callCommand('copy_password', { password: secret, seconds: clipboardSeconds });
      if (!current()) return;
      markCopied(key);
    });

  const save = () =>
    run(async (current) => {
      await callCommand('vault_save', { label: label.trim(), password });
      if (!current()) return;
      // Saved: the form is emptied at once, so that a failed refresh cannot lead to a duplicate.
      setLabel('');
      setPassword('');
      clearCopied();
      setStatus(t('vaultPage.saved'));
      const list = await callCommand('vault_items');
      if (current()) setItems(list);
    });

  const confirmDeletion = () =>
    run(async (current) => {
      const ids = pendingDeletion ?? [];
      await callCommand('vault_delete_many', { ids });
      const list = await callCommand('vault_items');
      if (!current()) return;
      setItems(list);
      setSelection((selected) => selected.filter((id) => !ids.includes(id)));
      setPendingDeletion(null);
      setExpanded('');
      setStatus(t('vaultPage.deleted'));
    });

  const matches = items ? searchItems(items, search, i18n.language) : [];
  const view = pageOf(matches, page);
  const pageIds = view.items.map((item) => item.id);
  const pageSelected = pageIds.length > 0 && pageIds.every((id) => selection.includes(id));

  const togglePage = (checked: boolean) =>
    setSelection((selected) =>
      checked ? [...selected, ...pageIds.filter((id) => !selected.includes(id))] : selected.filter((id) => !pageIds.includes(id)),
    );
  const toggleItem = (id: string, checked: boolean) =>
    setSelection((selected) => (checked ? [...selected, id] : selected.filter((other) => other !== id)));

  return (
    <section className="password-vault" aria-busy={busy}>
      <header className="vault-header">
        <KeyRound aria-hidden="true" size={22} />
        <strong>{t('vaultPage.private')}</strong>
        {isOpen ? (
          <ActionButton variant="quiet" disabled={busy} onClick={lock}>
            <LockKeyhole aria-hidden="true" size={16} />
            {t('vaultPage.lock')}
          </ActionButton>
        ) : null}
      </header>
      {!isOpen ? (
        <div className="card vault-locked">
          <LockKeyhole aria-hidden="true" size={32} />
          <h2>{t('vaultPage.private')}</h2>
          <p>{t('vaultPage.security')}</p>
          <ActionButton variant="primary" disabled={busy} onClick={() => void open()}>
            {t('vaultPage.open')}
          </ActionButton>
        </div>
      ) : (
        <div className="vault-open">
          <section className="card vault-new">
            <h2>{t('vaultPage.new')}</h2>
            <label className="field">
              <span>{t('vaultPage.label')}</span>
              <input type="text" value={label} maxLength={LABEL_MAX} disabled={busy} onChange={(event) => setLabel(event.target.value)} />
            </label>
            <PasswordField
              label={t('vaultPage.password')}
              value={password}
              disabled={busy}
              onChange={(value) => {
                setPassword(value);
                clearCopied();
              }}
            />
            <div className="vault-actions">
              <ActionButton disabled={busy} onClick={() => void generate()}>
                {t('vaultPage.generate')}
              </ActionButton>
              <ActionButton disabled={busy || !password} onClick={() => void copy('draft', password)}>
                {t(copied === 'draft' ? 'vaultPage.copied' : 'vaultPage.copy')}
              </ActionButton>
              <ActionButton variant="primary" disabled={busy || !label.trim() || !password} onClick={() => void save()}>
                {t('vaultPage.save')}
              </ActionButton>
            </div>
            <small>{t('vaultPage.security')}</small>
          </section>
          <section className="card vault-library">
            <h2>{t('vaultPage.library', { count: items.length })}</h2>
            <label className="field">
              <span className="visually-hidden">{t('vaultPage.search')}</span>
              <input
                type="search"
                placeholder={t('vaultPage.search')}
                aria-label={t('vaultPage.search')}
                value={search}
                disabled={busy}
                onChange={(event) => {
                  setSearch(event.target.value);
                  setPage(0);
                  setExpanded('');
                }}
              />
            </label>
            <div className="vault-selection">
              <label>
                <input
                  type="checkbox"
                  checked={pageSelected}
                  disabled={busy || pageIds.length === 0}
                  onChange={(event) => togglePage(event.target.checked)}
                />
                <span>{t('vaultPage.selectPage')}</span>
              </label>
              <ActionButton variant="danger" disabled={busy || selection.length === 0} onClick={() => setPendingDeletion([...selection])}>
                <Trash2 aria-hidden="true" size={16} />
                {t('vaultPage.deleteSelected', { count: selection.length })}
              </ActionButton>
            </div>
            {view.items.length ? (
              <ul className="vault-items">
                {view.items.map((item) => (
                  <li key={item.id} className={expanded === item.id ? 'vault-item expanded' : 'vault-item'}>
                    <div className="vault-item-row">
                      <input
                        type="checkbox"
                        aria-label={t('vaultPage.select', { name: item.label })}
                        checked={selection.includes(item.id)}
                        disabled={busy}
                        onChange={(event) => toggleItem(item.id, event.target.checked)}
                      />
                      <button
                        type="button"
                        className="vault-item-title"
                        aria-expanded={expanded === item.id}
                        disabled={busy}
                        onClick={() => setExpanded(expanded === item.id ? '' : item.id)}
                      >
                        {item.label}
                      </button>
                      <button
                        type="button"
                        className="button quiet"
                        aria-label={t('vaultPage.deleteOne', { name: item.label })}
                        disabled={busy}
                        onClick={() => setPendingDeletion([item.id])}
                      >
                        <Trash2 aria-hidden="true" size={16} />
                      </button>
                    </div>
                    {expanded === item.id ? (
                      <div className="vault-item-secret">
                        <PasswordField label={item.label} value={item.password} onChange={() => {}} readOnly disabled={busy} />
                        <ActionButton disabled={busy} onClick={() => void copy(item.id, item.password)}>
                          {t(copied === item.id ? 'vaultPage.copied' : 'vaultPage.copy')}
                        </ActionButton>
                      </div>
                    ) : null}
                  </li>
                ))}
              </ul>
            ) : (
              <p className="vault-empty">{t(search.trim() ? 'vaultPage.noMatch' : 'vaultPage.empty')}</p>
            )}
            <nav className="vault-pagination" aria-label={t('vaultPage.pagination')}>
              <ActionButton
                disabled={busy || view.page === 0}
                onClick={() => {
                  setPage(view.page - 1);
                  setExpanded('');
                }}
              >
                {t('vaultPage.previous')}
              </ActionButton>
              <span>{t('vaultPage.page', { page: view.page + 1, total: view.pages })}</span>
              <ActionButton
                disabled={busy || view.page >= view.pages - 1}
                onClick={() => {
                  setPage(view.page + 1);
                  setExpanded('');
                }}
              >
                {t('vaultPage.next')}
              </ActionButton>
            </nav>
          </section>
          {pendingDeletion ? (
            <div className="vault-confirm-layer">
              <div
                className="vault-confirm"
                role="alertdialog"
                aria-modal="true"
                aria-labelledby="vault-confirm-title"
                aria-describedby="vault-confirm-body"
              >
                <h2 id="vault-confirm-title">{t('vaultPage.confirmTitle')}</h2>
                <p id="vault-confirm-body">{t('vaultPage.confirmDelete', { count: pendingDeletion.length })}</p>
                <div className="dialog-actions">
                  <ActionButton disabled={busy} onClick={() => setPendingDeletion(null)}>
                    {t('vaultPage.cancel')}
                  </ActionButton>
                  <ActionButton variant="danger" disabled={busy} onClick={() => void confirmDeletion()}>
                    {t('vaultPage.confirm')}
                  </ActionButton>
                </div>
              </div>
            </div>
          ) : null}
        </div>
      )}
      {status ? (
        <p className="status-line" role="status">
          {status}
        </p>
      ) : null}
      <ErrorToast message={error} onDismiss={() => setError('')} />
    </section>
  );
}
