import { useEffect, useState } from 'react';

const clampPage = (n: number, count: number) => Math.min(Math.max(1, Math.trunc(n)), Math.max(1, count));

export interface PageNumberFieldProps {
  page: number;
  count: number;
  label: string;
  onPage: (page: number) => void;
}

/**
 * The page number as the user types it: the page changes on Enter or when the field loses
 * the focus, never on each key, so emptying the field to type 57 does not jump to page 1.
 */
export function PageNumberField({ page, count, label, onPage }: PageNumberFieldProps) {
  const [draft, setDraft] = useState(String(page));
  useEffect(() => setDraft(String(page)), [page]);

  const apply = () => {
    const typed = draft.trim();
    if (!/^\d+$/.test(typed)) {
      setDraft(String(page));
      return;
    }
    const next = clampPage(Number(typed), count);
    setDraft(String(next));
    if (next !== page) onPage(next);
  };

  return (
    <label>
      <span className="visually-hidden">{label}</span>
      <input
        type="text"
        inputMode="numeric"
        autoComplete="off"
        size={Math.max(2, String(count).length)}
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={apply}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            apply();
          } else if (event.key === 'Escape') {
            setDraft(String(page));
          } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
            event.preventDefault();
            onPage(clampPage(page + (event.key === 'ArrowUp' ? 1 : -1), count));
          }
        }}
      />
    </label>
  );
}
