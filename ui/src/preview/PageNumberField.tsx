import { NumberInput } from '../components/NumberInput';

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
  return (
    <label>
      <span className="visually-hidden">{label}</span>
      <NumberInput integer min={1} max={Math.max(1, count)} value={page} onCommit={onPage} size={Math.max(2, String(count).length)} />
    </label>
  );
}
