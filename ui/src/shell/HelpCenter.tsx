import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { BookOpen, Search, ShieldCheck, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';

const GUIDES = ['protect', 'folder', 'fill', 'organize', 'security', 'create', 'vault', 'settings', 'shortcuts'] as const;
const FAQ = ['uploads', 'forgotPdf'] as const;
type Tab = 'guide' | 'faq' | 'about';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), summary, a[href]';

export function HelpCenter({ onClose }: { onClose: () => void }) {
  const { t, i18n } = useTranslation('app');
  const [tab, setTab] = useState<Tab>('guide');
  const [search, setSearch] = useState('');
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialogRef.current?.focus();
    return () => previous?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== 'Tab' || !dialogRef.current) return;
    const items = Array.from(dialogRef.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) return;
    // Focus is moved here rather than left to the browser, so it can never leave the dialog.
    event.preventDefault();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at === -1 ? (event.shiftKey ? items.length - 1 : 0) : (at + step + items.length) % items.length;
    items[next].focus();
  };

  const lower = (text: string) => text.toLocaleLowerCase(i18n.language);
  const needle = lower(search);
  const entries =
    tab === 'guide'
      ? GUIDES.map((id) => ({ id, title: t(`help.guides.${id}.title`), body: t(`help.guides.${id}.body`) }))
      : FAQ.map((id) => ({ id, title: t(`help.faq.${id}.title`), body: t(`help.faq.${id}.body`) }));
  const shown = entries.filter((entry) => lower(`${entry.title} ${entry.body}`).includes(needle));

  return (
    <div className="help-layer" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div
        ref={dialogRef}
        className="help-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header>
          <div>
            <p className="kicker">{t('help.kicker')}</p>
            <h2 id={titleId}>{t('help.title')}</h2>
            <p>{t('help.lead')}</p>
          </div>
          <button type="button" className="button quiet" aria-label={t('help.close')} onClick={onClose}>
            <X aria-hidden="true" size={18} />
          </button>
        </header>
        <nav className="help-tabs" aria-label={t('help.nav')}>
          {(['guide', 'faq', 'about'] as const).map((id) => (
            <button
              key={id}
              type="button"
              aria-pressed={tab === id}
              className={tab === id ? 'help-tab active' : 'help-tab'}
              onClick={() => setTab(id)}
            >
              {t(id === 'guide' ? 'help.tabGuide' : id === 'faq' ? 'help.tabFaq' : 'help.tabAbout')}
            </button>
          ))}
        </nav>
        {tab === 'about' ? (
          <div className="help-about">
            <ShieldCheck aria-hidden="true" size={28} />
            <h3>{t('help.aboutTitle')}</h3>
            <p>{t('help.aboutOne')}</p>
            <p>{t('help.aboutTwo')}</p>
          </div>
        ) : (
          <>
            <label className="help-search">
              <Search aria-hidden="true" size={16} />
              <input
                type="search"
                value={search}
                placeholder={t('help.searchPlaceholder')}
                aria-label={t('help.searchAria')}
                onChange={(event) => setSearch(event.target.value)}
              />
            </label>
            <div className="help-entries">
              {shown.map((entry) => (
                // Keyed by the search state so that clearing it collapses the entries again.
                <details key={`${entry.id}-${needle ? 'open' : 'closed'}`} open={needle ? true : undefined}>
                  <summary>
                    <BookOpen aria-hidden="true" size={16} />
                    <span>{entry.title}</span>
                  </summary>
                  <p>{entry.body}</p>
                </details>
              ))}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
