/** The list with the item at `from` moved to `to`, or null when nothing would move. */
export function moved<T>(list: readonly T[], from: number, to: number): T[] | null {
  if (from === to || to < 0 || to >= list.length || from < 0 || from >= list.length) return null;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}
