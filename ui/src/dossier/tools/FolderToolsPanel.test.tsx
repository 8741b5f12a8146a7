import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { PdfInfo } from '../../bridge/commands';
import { defaultPlan } from '../model';
import { DossierToolBar } from './DossierToolBar';
import { FolderToolsPanel, type FolderToolsPanelProps } from './FolderToolsPanel';
import type { FolderTool } from './operations';

const docs: PdfInfo[] = ['a', 'b', 'c'].map((name) => ({
  path: `/d/${name}.pdf`,
  name: `${name}.pdf`,
  size: 1,
  pages: 6,
  protected: false,
}));

function panel(tool: FolderTool, extra: Partial<FolderToolsPanelProps> = {}) {
  const props: FolderToolsPanelProps = {
    tool,
    documents: docs,
    selected: docs[0],
    planOf: (info) => ({ ...defaultPlan(info), order: [6, 5, 4, 3, 2, 1] }),
    disabled: false,
    onPlan: vi.fn(),
    onStage: vi.fn(),
    onError: vi.fn(),
    ...extra,
  };
  const view = render(<FolderToolsPanel {...props} />);
  return { props, view, rerender: (next: Partial<FolderToolsPanelProps>) => view.rerender(<FolderToolsPanel {...props} {...next} />) };
}

const action = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('folder tools panel', () => {
  it('says the documents are being prepared only while a staging runs', () => {
    const { rerender } = panel('split');
    expect(screen.queryByText('Preparing the documents…')).toBeNull();
    rerender({ staging: true, disabled: true });
    expect(screen.getByRole('status').textContent).toBe('Preparing the documents…');
  });

  it('merges two ticked documents or more', () => {
    const { props } = panel('merge');
    expect(action('Merge the PDFs').disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('c.pdf'));
    expect(action('Merge the PDFs').disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('a.pdf'));
    fireEvent.click(action('Merge the PDFs'));
    expect(props.onStage).toHaveBeenCalledWith({
      batches: [[props.planOf(docs[0]), props.planOf(docs[2])]],
      replace: ['/d/a.pdf', '/d/c.pdf'],
      split: false,
    });
  });

  it('reorders by positions and clears the typed text, or tells what is wrong', () => {
    const { props } = panel('reorder');
    const field = screen.getByLabelText('Pages') as HTMLInputElement;
    expect(field.placeholder).toBe('3, 1, 2');
    fireEvent.change(field, { target: { value: '2, 1' } });
    fireEvent.click(action('Save the new order'));
    expect(props.onError).toHaveBeenCalledWith('List each page exactly once.');
    fireEvent.change(field, { target: { value: '6, 5, 4, 3, 2, 1' } });
    fireEvent.click(action('Save the new order'));
    expect(vi.mocked(props.onPlan).mock.calls[0][0].order).toEqual([1, 2, 3, 4, 5, 6]);
    expect(field.value).toBe('');
  });

  it('rotates the chosen positions by the chosen angle', () => {
    const { props } = panel('rotate');
    fireEvent.change(screen.getByLabelText('Angle'), { target: { value: '180' } });
    fireEvent.change(screen.getByLabelText('Pages'), { target: { value: '1' } });
    fireEvent.click(action('Rotate the pages'));
    expect(vi.mocked(props.onPlan).mock.calls[0][0].rotations).toEqual({ '6': 180 });
  });

  it('splits by ranges only once ranges are chosen', () => {
    const { props } = panel('split');
    expect(screen.queryByLabelText('Ranges')).toBeNull();
    fireEvent.change(screen.getByLabelText('Split by'), { target: { value: 'ranges' } });
    fireEvent.change(screen.getByLabelText('Ranges'), { target: { value: '1-2; 3-6' } });
    fireEvent.click(action('Split the PDF'));
    const request = vi.mocked(props.onStage).mock.calls[0][0];
    expect(request.batches.map((batch) => batch[0].order)).toEqual([
      [6, 5],
      [4, 3, 2, 1],
    ]);
  });

  it('starts afresh for another tool or document, and stays shut on a protected one', () => {
    const { rerender } = panel('extract');
    fireEvent.change(screen.getByLabelText('Pages'), { target: { value: '1-2' } });
    rerender({ tool: 'delete' });
    expect((screen.getByLabelText('Pages') as HTMLInputElement).value).toBe('');
    rerender({ tool: 'delete', selected: { ...docs[1], protected: true } });
    expect((document.querySelector('fieldset') as HTMLFieldSetElement).disabled).toBe(true);
    rerender({ tool: 'delete', selected: null });
    expect(screen.getByText('Add at least one document.')).toBeTruthy();
    expect(action('Delete the pages').disabled).toBe(true);
  });
});

describe('tool bar', () => {
  it('chooses tools, toggles the preview and shows undo only when there is one', () => {
    const props = {
      tool: 'merge' as FolderTool,
      onTool: vi.fn(),
      focused: false,
      onFocus: vi.fn(),
      canFocus: true,
      previewShown: true,
      onTogglePreview: vi.fn(),
      canUndo: false,
      onUndo: vi.fn(),
      busy: false,
    };
    const view = render(<DossierToolBar {...props} />);
    expect(screen.getByRole('button', { name: /^Merge/ }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: /^Split/ }));
    expect(props.onTool).toHaveBeenCalledWith('split');
    const toggle = screen.getByRole('button', { name: 'Hide the preview' });
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    fireEvent.click(toggle);
    expect(props.onTogglePreview).toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull();
    view.rerender(<DossierToolBar {...props} canUndo previewShown={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(props.onUndo).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Show the preview' }).getAttribute('aria-expanded')).toBe('false');
  });
});
