import { fireEvent, render, screen } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ActionButton } from './ActionButton';
import { ErrorToast } from './ErrorToast';
import { NumberInput, typedNumber } from './NumberInput';
import { PasswordField } from './PasswordField';
import { ToolMenu } from './ToolMenu';

describe('ErrorToast', () => {
  it('renders nothing for an empty message', () => {
    render(<ErrorToast message="" onDismiss={() => {}} />);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the message outside the caller’s markup and dismisses', () => {
    const onDismiss = vi.fn();
    const { container } = render(<ErrorToast message="Incorrect password." onDismiss={onDismiss} />);
    const alert = screen.getByRole('alert');
    expect(container.contains(alert)).toBe(false);
    expect(alert.textContent).toContain('Action could not be completed');
    expect(alert.textContent).toContain('Incorrect password.');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss this message' }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe('ErrorToast, more than one', () => {
  // Two owners of a toast, as the shell and a screen are: each keeps its own message.
  function Owners({ first, second }: { first: string; second: string }) {
    const [a, setA] = useState(first);
    const [b, setB] = useState(second);
    useEffect(() => setA(first), [first]);
    useEffect(() => setB(second), [second]);
    return (
      <>
        <ErrorToast message={a} onDismiss={() => setA('')} />
        <ErrorToast message={b} onDismiss={() => setB('')} />
      </>
    );
  }

  it('shows only the latest message; the one it replaced does not come back', () => {
    const view = render(<Owners first="The file no longer exists." second="" />);
    view.rerender(<Owners first="The file no longer exists." second="Access denied." />);
    expect(screen.getAllByRole('alert').map((alert) => alert.querySelector('p')!.textContent)).toEqual(['Access denied.']);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss this message' }));
    expect(screen.queryByRole('alert')).toBeNull();
    // The older owner's new message shows in turn.
    view.rerender(<Owners first="Incorrect password." second="" />);
    expect(screen.getAllByRole('alert').map((alert) => alert.querySelector('p')!.textContent)).toEqual(['Incorrect password.']);
  });
});

describe('ActionButton', () => {
  it('is never a submit button and passes attributes through', () => {
    const onClick = vi.fn();
    render(
      <form
        onSubmit={() => {
          throw new Error('submitted');
        }}
      >
        <ActionButton variant="danger" aria-label="Delete" onClick={onClick}>
          x
        </ActionButton>
      </form>,
    );
    const button = screen.getByRole('button', { name: 'Delete' });
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalled();
    expect(button.getAttribute('type')).toBe('button');
    expect(button.className).toBe('button danger');
  });
});

describe('PasswordField', () => {
  it('is masked, limited to 127 characters and toggles with a labelled button', () => {
    const onChange = vi.fn();
    render(<PasswordField label="Password" value="abc" onChange={onChange} />);
    const input = screen.getByLabelText('Password') as HTMLInputElement;
    expect(input.type).toBe('password');
    expect(input.maxLength).toBe(127);
    expect(input.placeholder).toBe('Enter a secure password');
    fireEvent.click(screen.getByRole('button', { name: 'Show: Password' }));
    expect(input.type).toBe('text');
    expect(screen.getByRole('button', { name: 'Hide: Password' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.change(input, { target: { value: 'abcd' } });
    expect(onChange).toHaveBeenCalledWith('abcd');
  });

  it('marks an error and uses the confirmation placeholder', () => {
    render(<PasswordField label="Confirm" value="" onChange={() => {}} confirm error="The passwords do not match." />);
    const input = screen.getByLabelText('Confirm') as HTMLInputElement;
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.placeholder).toBe('Confirm the password');
    expect(screen.getByText('The passwords do not match.')).toBeTruthy();
  });
});

describe('ToolMenu', () => {
  const renderMenu = (props: Partial<Parameters<typeof ToolMenu>[0]> = {}) => {
    const onFocus = vi.fn();
    render(
      <ToolMenu title="Merge" focused={false} onFocus={onFocus} canFocus busy={false} {...props}>
        <button type="button">Split</button>
      </ToolMenu>,
    );
    return { onFocus, details: document.querySelector('details')! };
  };

  it('a choice closes the block, focuses the summary and leaves the preview', () => {
    const { onFocus, details } = renderMenu();
    expect(details.open).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Split' }));
    expect(details.open).toBe(false);
    expect(document.activeElement).toBe(details.querySelector('summary'));
    expect(onFocus).toHaveBeenCalledWith(false);
  });

  it('ignores choices while busy', () => {
    const { onFocus, details } = renderMenu({ busy: true });
    fireEvent.click(screen.getByRole('button', { name: 'Split' }));
    expect(details.open).toBe(true);
    expect(onFocus).not.toHaveBeenCalled();
  });

  it.each([
    [{ focused: false, canFocus: false }, true],
    [{ focused: true, canFocus: false }, false],
    [{ focused: false, canFocus: true, busy: true }, true],
  ])('the preview button with %j is disabled: %s', (props, disabled) => {
    renderMenu(props);
    const button = screen.getByRole('button', { name: props.focused ? 'Show the settings' : 'Expand the preview' });
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
  });

  it('expanding the preview collapses the block when asked to', () => {
    const { onFocus, details } = renderMenu({ collapseOnFocus: true });
    fireEvent.click(screen.getByRole('button', { name: 'Expand the preview' }));
    expect(details.open).toBe(false);
    expect(onFocus).toHaveBeenCalledWith(true);
  });
});

describe('typedNumber', () => {
  // text, whole numbers only, English reading, French reading
  it.each([
    ['12,5', false, 12.5, 12.5],
    ['12.5', false, 12.5, 12.5],
    [' -45 ', false, -45, -45],
    ['.5', false, 0.5, 0.5],
    // A grouping comma in English: refused rather than read as 1.5 or 1.
    ['1,500', false, null, 1.5],
    ['1,000', false, null, 1],
    ['-1,000', false, null, -1],
    ['1,500.5', false, null, null],
    ['1.000', false, 1, 1],
    ['1 MB', false, null, null],
    ['1 Mo', false, null, null],
    ['1e3', false, null, null],
    ['0x10', false, null, null],
    ['abc', false, null, null],
    ['-', false, null, null],
    ['', false, null, null],
    ['14', true, 14, 14],
    ['2.5', true, null, null],
    ['1,000', true, null, null],
  ])('reads %j (whole: %s) as %s in English and %s in French', (text, integer, english, french) => {
    expect(typedNumber(text, 'en', integer)).toBe(english);
    expect(typedNumber(text, 'fr', integer)).toBe(french);
  });
});

describe('NumberInput', () => {
  const field = (props: { value: number; refusedText?: string }) => {
    const onCommit = vi.fn();
    render(<NumberInput aria-label="n" min={0} max={10} refuse emptyValue={0} onCommit={onCommit} {...props} />);
    return { input: screen.getByLabelText('n') as HTMLInputElement, onCommit };
  };

  it.each([
    // value drawn anew, the refused text kept by the caller, what the field shows
    [NaN, undefined, ''],
    [NaN, '1 Mo', '1 Mo'],
    [12, undefined, '12'],
  ])('drawn anew around %s (kept text %j) shows %j and hands nothing when left untouched', (value, refusedText, shown) => {
    const { input, onCommit } = field({ value, refusedText });
    expect(input.value).toBe(shown);
    fireEvent.focus(input);
    fireEvent.blur(input);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onCommit).not.toHaveBeenCalled();
  });

  it('hands the text of each refusal, a second one that is also no number included', () => {
    const { input, onCommit } = field({ value: NaN, refusedText: '1 Mo' });
    fireEvent.change(input, { target: { value: '1 MB' } });
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenLastCalledWith(NaN, '1 MB');
    fireEvent.change(input, { target: { value: '' } });
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenLastCalledWith(0, undefined);
  });
});
