import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { PdfInfo } from '../bridge/bridge';
import { i18n } from '../i18n';
import { fakeBridge } from '../test/fakeBridge';
import { initialMarking, markingReducer } from './marking';
import { MarkingWorkshop } from './MarkingWorkshop';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));
vi.mock('../preview', () => ({
  PdfPreview: (props: { path: string; mark?: object }) => (
    <div data-testid="preview" data-path={props.path} data-mark={props.mark ? JSON.stringify(props.mark) : ''} />
  ),
}));

const doc = (name: string, extra: Partial<PdfInfo> = {}): PdfInfo => ({
  path: `/d/${name}.pdf`,
  name: `${name}.pdf`,
  size: 100,
  pages: 3,
  protected: false,
  ...extra,
});

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe('the marking state', () => {
  it('resets the text and position on a mode switch but keeps a typed size', () => {
    let state = markingReducer(initialMarking(), { type: 'modeChosen', mode: 'page_numbers' });
    expect(state).toMatchObject({ text: 'Page {page} / {total}', position: 'bottom' });
    state = markingReducer(state, { type: 'settingChanged', settings: { size: 48, text: 'x' } });
    state = markingReducer(state, { type: 'modeChosen', mode: 'watermark' });
    expect(state).toMatchObject({ text: 'CONFIDENTIAL', position: 'center', size: 48 });
  });

  it('takes the default text in the current language', async () => {
    await i18n.changeLanguage('fr');
    try {
      expect(markingReducer(initialMarking(), { type: 'modeChosen', mode: 'watermark' }).text).toBe('CONFIDENTIEL');
    } finally {
      await i18n.changeLanguage('en');
    }
  });
});

describe('MarkingWorkshop', () => {
  const choose = async (files: PdfInfo[]) => {
    fakeBridge.command.mockImplementation(async (name) => {
      if (name === 'choose_pdfs') return files;
      if (name === 'pdf_metadata') return { info: { Author: 'Ann Smith', Producer: 'Maker' }, xmp_streams: 1 };
      if (name === 'mark_pdf') return { path: '/d/a-marked.pdf', name: 'a-marked.pdf', hasPassword: false };
      return null;
    });
    fireEvent.click(screen.getByRole('button', { name: /Choose a PDF|Change file|Choisir un PDF|Changer de fichier/ }));
    await settle();
  };

  it('lists the metadata of a source chosen in metadata mode and removes them into a copy', async () => {
    render(<MarkingWorkshop onBusy={vi.fn()} />);
    await choose([doc('a')]);
    expect(screen.getByText('Author: Ann Smith')).toBeTruthy();
    expect(screen.getByText('1 XMP metadata block')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove the metadata' }));
    await settle();
    expect(fakeBridge.calls('mark_pdf')[0][1]).toEqual({
      request: {
        path: '/d/a.pdf',
        mode: 'metadata',
        text: '',
        pages: '',
        position: 'center',
        size: 24,
        rotation: 0,
        opacity: 0.4,
        start: 1,
      },
    });
    expect(screen.getByRole('status').textContent).toBe('Cleaned copy saved: /d/a-marked.pdf');
  });

  it('keeps the source on two files or a protected one', async () => {
    render(<MarkingWorkshop onBusy={vi.fn()} />);
    await choose([doc('a')]);
    await choose([doc('b'), doc('c')]);
    expect(screen.getByRole('alert').textContent).toContain('This tool handles one PDF at a time.');
    await choose([doc('locked', { protected: true })]);
    expect(screen.getByRole('alert').textContent).toContain('Unlock this PDF before changing it.');
    expect(screen.getByTestId('preview').dataset.path).toBe('/d/a.pdf');
  });

  it('previews the page numbers it will stamp, without reading metadata, and sends no font', async () => {
    render(<MarkingWorkshop onBusy={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: /^Page numbers/ }));
    await choose([doc('a')]);
    expect(fakeBridge.calls('pdf_metadata')).toHaveLength(0);
    fireEvent.change(screen.getByLabelText('First number'), { target: { value: '5' } });
    fireEvent.blur(screen.getByLabelText('First number'));
    const mark = JSON.parse(screen.getByTestId('preview').dataset.mark!);
    expect(mark).toMatchObject({ mode: 'page_numbers', text: 'Page {page} / {total}', position: 'bottom', start: 5 });
    expect(mark).not.toHaveProperty('font');
  });

  const typeInto = async (field: HTMLInputElement, keys: string) => {
    await userEvent.clear(field);
    for (let typed = 1; typed <= keys.length; typed++) {
      await userEvent.keyboard(keys[typed - 1]);
      expect(field.value).toBe(keys.slice(0, typed));
    }
  };
  const KEYS = { Size: 'size', Rotation: 'rotation', 'First number': 'start' } as const;
  const START_RANGE = 'Enter a whole number between 0 and 1000000, without a thousands separator.';

  it.each([
    ['Size', '14', 14, '14'],
    ['Size', '12,5', 12.5, '12.5'],
    ['Size', '144', 144, '144'],
    ['Rotation', '-45', -45, '-45'],
    ['Rotation', '-360', -360, '-360'],
    ['Rotation', '12.5', 12.5, '12.5'],
    ['First number', '14', 14, '14'],
    ['First number', '1000000', 1_000_000, '1000000'],
  ] as const)('keeps %s as typed key by key, %j, and takes %d when the field is left', async (label, keys, value, shown) => {
    render(<MarkingWorkshop onBusy={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: /^Page numbers/ }));
    await choose([doc('a')]);
    const mark = () => JSON.parse(screen.getByTestId('preview').dataset.mark!);
    const before = mark();
    const field = screen.getByLabelText(label) as HTMLInputElement;
    await typeInto(field, keys);
    expect(mark()).toEqual(before);
    await userEvent.tab();
    expect(mark()[KEYS[label]]).toBe(value);
    expect(field.value).toBe(shown);
    expect(field.getAttribute('aria-invalid')).toBeNull();
  });

  it.each([
    ['Size', '145', 'Enter a size between 6 and 144.'],
    ['Size', '-45', 'Enter a size between 6 and 144.'],
    ['Size', '', 'Enter a size between 6 and 144.'],
    ['Size', '1e3', 'Enter a size between 6 and 144.'],
    ['Rotation', '361', 'Enter a rotation between -360 and 360 degrees.'],
    ['Rotation', 'abc', 'Enter a rotation between -360 and 360 degrees.'],
    ['Rotation', '-', 'Enter a rotation between -360 and 360 degrees.'],
    ['Rotation', '1,000', 'Enter a rotation between -360 and 360 degrees.'],
    ['First number', '1000001', START_RANGE],
    ['First number', '2.5', START_RANGE],
    // A grouped number is what the field refuses: the message says so and writes no group.
    ['First number', '1,000', START_RANGE],
  ] as const)('keeps %s %j as typed, refuses it with its range and writes nothing until mended', async (label, keys, message) => {
    render(<MarkingWorkshop onBusy={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: /^Page numbers/ }));
    await choose([doc('a')]);
    const field = screen.getByLabelText(label) as HTMLInputElement;
    await typeInto(field, keys);
    await userEvent.tab();
    expect(field.value).toBe(keys);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText(message).className).toBe('field-error');
    fireEvent.click(screen.getByRole('button', { name: 'Add the numbers' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain(message);
    expect(fakeBridge.calls('mark_pdf')).toHaveLength(0);

    await typeInto(field, '12');
    await userEvent.keyboard('{Enter}');
    expect(field.getAttribute('aria-invalid')).toBeNull();
    expect(screen.queryByText(message, { selector: '.field-error' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Add the numbers' }));
    await settle();
    expect(fakeBridge.calls('mark_pdf')[0][1]).toMatchObject({ request: { [KEYS[label]]: 12 } });
  });

  it.each([['1000001'], ['abc'], ['']])(
    'lets the watermark and the metadata removal work after a first number of %j is refused',
    async (keys) => {
      render(<MarkingWorkshop onBusy={vi.fn()} />);
      fireEvent.click(screen.getByRole('button', { name: /^Page numbers/ }));
      await choose([doc('a')]);
      const start = screen.getByLabelText('First number') as HTMLInputElement;
      await userEvent.clear(start);
      if (keys) await userEvent.keyboard(keys);
      await userEvent.tab();
      expect(start.getAttribute('aria-invalid')).toBe('true');

      fireEvent.click(screen.getByRole('button', { name: /^Watermark/ }));
      expect(screen.queryByText(/whole number/)).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'Add the watermark' }));
      await settle();
      expect(screen.queryByRole('alert')?.textContent ?? '').toBe('');
      const watermark = { text: 'CONFIDENTIAL', pages: '', position: 'center', size: 24, rotation: 0, opacity: 0.4, start: 1 };
      expect(fakeBridge.calls('mark_pdf')[0][1]).toEqual({ request: { path: '/d/a.pdf', mode: 'watermark', ...watermark } });
      expect(JSON.parse(screen.getByTestId('preview').dataset.mark!)).toEqual({ path: '/d/a.pdf', mode: 'watermark', ...watermark });

      fireEvent.click(screen.getByRole('button', { name: /^Metadata/ }));
      await choose([doc('a')]);
      fireEvent.click(screen.getByRole('button', { name: 'Remove the metadata' }));
      await settle();
      expect(fakeBridge.calls('mark_pdf')[1][1]).toEqual({
        request: {
          path: '/d/a.pdf',
          mode: 'metadata',
          text: '',
          pages: '',
          position: 'center',
          size: 24,
          rotation: 0,
          opacity: 0.4,
          start: 1,
        },
      });
      expect(screen.getByRole('status').textContent).toBe('Cleaned copy saved: /d/a-marked.pdf');

      // Back on its own tool the number is still refused.
      fireEvent.click(screen.getByRole('button', { name: /^Page numbers/ }));
      await choose([doc('a')]);
      expect(screen.getByLabelText('First number').getAttribute('aria-invalid')).toBe('true');
      fireEvent.click(screen.getByRole('button', { name: 'Add the numbers' }));
      await settle();
      expect(fakeBridge.calls('mark_pdf')).toHaveLength(2);
    },
  );

  it('names the range without a group mark and shows the numbers in French style', async () => {
    await i18n.changeLanguage('fr');
    try {
      render(<MarkingWorkshop onBusy={vi.fn()} />);
      fireEvent.click(screen.getByRole('button', { name: /^Numéros de page/ }));
      await choose([doc('a')]);
      const size = screen.getByLabelText('Taille') as HTMLInputElement;
      await typeInto(size, '12.5');
      await userEvent.tab();
      expect(size.value).toBe('12,5');
      expect(JSON.parse(screen.getByTestId('preview').dataset.mark!).size).toBe(12.5);
      const start = screen.getByLabelText('Premier numéro') as HTMLInputElement;
      for (const typed of ['1000001', '1 000']) {
        await typeInto(start, typed);
        await userEvent.tab();
        expect(start.value).toBe(typed);
        expect(document.querySelector('.field-error')?.textContent).toBe(
          'Saisissez un nombre entier compris entre 0 et 1000000, sans séparateur de milliers.',
        );
      }
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  const PAGE_LIST = {
    en: { label: 'Pages', message: 'Enter valid page numbers, without duplicates, between 1 and 3.' },
    fr: { label: 'Pages', message: 'Saisissez des numéros de page valides, sans doublon, entre 1 et 3.' },
  } as const;
  // language, tool, its action, the list typed for a source of 3 pages
  it.each([
    ...['0', '5', '3-1', 'abc', '1,1', '2-'].map((typed) => ['en', /^Watermark/, 'Add the watermark', typed] as const),
    ...['0', '5', '3-1', 'abc'].map((typed) => ['en', /^Page numbers/, 'Add the numbers', typed] as const),
    ...['0', '5', '3-1', 'abc'].map((typed) => ['fr', /^Filigrane/, 'Ajouter le filigrane', typed] as const),
    ['fr', /^Numéros de page/, 'Ajouter les numéros', '3-1'] as const,
  ])('in %s, %s (%s) refuses the page list %j under its field before any dialog', async (language, tool, action, typed) => {
    const { label, message } = PAGE_LIST[language];
    await i18n.changeLanguage(language);
    try {
      render(<MarkingWorkshop onBusy={vi.fn()} />);
      fireEvent.click(screen.getByRole('button', { name: tool }));
      await choose([doc('a')]);
      const field = screen.getByLabelText(label) as HTMLInputElement;
      fireEvent.change(field, { target: { value: typed } });
      expect(field.getAttribute('aria-invalid')).toBe('true');
      expect(screen.getByText(message).className).toBe('field-error');
      fireEvent.click(screen.getByRole('button', { name: action }));
      await settle();
      expect(screen.getByRole('alert').textContent).toContain(message);
      expect(fakeBridge.calls('mark_pdf')).toHaveLength(0);

      fireEvent.change(field, { target: { value: ' 1-2, 3 ' } });
      expect(field.getAttribute('aria-invalid')).toBeNull();
      expect(screen.queryByText(message, { selector: '.field-error' })).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: action }));
      await settle();
      expect(fakeBridge.calls('mark_pdf')[0][1]).toMatchObject({ request: { pages: ' 1-2, 3 ' } });
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('keeps a refused number with its text through the expanded preview', async () => {
    render(<MarkingWorkshop onBusy={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: /^Page numbers/ }));
    await choose([doc('a')]);
    const typed = screen.getByLabelText('First number') as HTMLInputElement;
    fireEvent.change(typed, { target: { value: '1,000' } });
    fireEvent.blur(typed);
    fireEvent.click(screen.getByRole('button', { name: 'Expand the preview' }));
    fireEvent.click(screen.getByRole('button', { name: 'Show the settings' }));
    const field = screen.getByLabelText('First number') as HTMLInputElement;
    expect(field.value).toBe('1,000');
    expect(field.getAttribute('aria-invalid')).toBe('true');
  });

  it('names an empty text under its field and refuses it before any call', async () => {
    render(<MarkingWorkshop onBusy={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: /^Page numbers/ }));
    await choose([doc('a')]);
    fireEvent.change(screen.getByLabelText('Format'), { target: { value: '' } });
    const named = 'Enter the format of the page numbers, for example Page {page} / {total}.';
    expect(screen.getByText(named).className).toBe('field-error');
    expect(screen.getByLabelText('Format').getAttribute('aria-invalid')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Add the numbers' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain(named);
    expect(fakeBridge.calls('mark_pdf')).toHaveLength(0);
    fireEvent.change(screen.getByLabelText('Format'), { target: { value: '{page}' } });
    expect(screen.getByLabelText('Format').getAttribute('aria-invalid')).toBeNull();
  });

  it('keeps the source between the two stamps, empties it for the metadata and says when the save was cancelled', async () => {
    render(<MarkingWorkshop onBusy={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: /^Watermark/ }));
    await choose([doc('a')]);
    fireEvent.click(screen.getByRole('button', { name: /^Page numbers/ }));
    expect(screen.getByTestId('preview').dataset.path).toBe('/d/a.pdf');
    expect(JSON.parse(screen.getByTestId('preview').dataset.mark!)).toMatchObject({ mode: 'page_numbers', text: 'Page {page} / {total}' });
    fireEvent.click(screen.getByRole('button', { name: /^Watermark/ }));
    fakeBridge.command.mockResolvedValue(null);
    fireEvent.click(screen.getByRole('button', { name: 'Add the watermark' }));
    await settle();
    expect(fakeBridge.calls('mark_pdf')[0][1]).toMatchObject({ request: { path: '/d/a.pdf', mode: 'watermark' } });
    expect(screen.getByRole('status').textContent).toBe('Operation cancelled. No new output was created.');
    fireEvent.click(screen.getByRole('button', { name: /^Metadata/ }));
    expect(screen.queryByTestId('preview')).toBeNull();
    expect((screen.getByRole('button', { name: 'Remove the metadata' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
