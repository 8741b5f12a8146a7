import { describe, expect, it } from 'vitest';
import { pageOf, searchItems, type VaultItem } from './vaultSearch';

const item = (label: string, id = label): VaultItem => ({ id, label, password: 'p' });
const many = (n: number) => Array.from({ length: n }, (_, i) => item(`Entry ${i + 1}`, `id${i + 1}`));

describe('searchItems', () => {
  const items = [item('École 2024'), item('ÉCOLE'), item('Ecoles'), item('Banque'), item('Crème brûlée')];

  it.each([
    ['ecole', ['École 2024', 'ÉCOLE', 'Ecoles']],
    ['  ecole  ', ['École 2024', 'ÉCOLE', 'Ecoles']],
    ['ÉCOLE 2', ['École 2024']],
    ['creme brulee', ['Crème brûlée']],
    ['', ['École 2024', 'ÉCOLE', 'Ecoles', 'Banque', 'Crème brûlée']],
    ['   ', ['École 2024', 'ÉCOLE', 'Ecoles', 'Banque', 'Crème brûlée']],
    ['zzz', []],
  ])('%j finds %j', (query, labels) => {
    expect(searchItems(items, query, 'fr').map((i) => i.label)).toEqual(labels);
  });

  it('does not trim the labels', () => {
    expect(searchItems([item(' a b ')], 'a b').map((i) => i.label)).toEqual([' a b ']);
    expect(searchItems([item('ab')], 'a b')).toEqual([]);
  });
});

describe('pageOf', () => {
  it.each([
    [0, 0, 1, 0, 0],
    [41, 0, 3, 0, 20],
    [41, 2, 3, 2, 1],
    [40, 2, 2, 1, 20],
    [41, 9, 3, 2, 1],
  ])('%d items, stored page %d: %d pages, page %d shown with %d items', (count, stored, pages, page, shown) => {
    const view = pageOf(many(count), stored);
    expect([view.pages, view.page, view.items.length]).toEqual([pages, page, shown]);
  });

  it('holds the matches from 20 times the page shown', () => {
    expect(pageOf(many(41), 1).items.map((i) => i.id)).toEqual(
      many(40)
        .slice(20)
        .map((i) => i.id),
    );
  });
});
