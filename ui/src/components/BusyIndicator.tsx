import { LoaderCircle } from 'lucide-react';

export function BusyIndicator({ text }: { text: string }) {
  return (
    <p className="busy-indicator" role="status">
      <LoaderCircle className="spin" aria-hidden="true" size={18} />
      <span>{text}</span>
    </p>
  );
}
