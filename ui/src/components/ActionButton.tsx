import type { ButtonHTMLAttributes, ReactNode } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'quiet' | 'danger';

export interface ActionButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  children?: ReactNode;
}

export function ActionButton({ variant = 'secondary', children, className, ...rest }: ActionButtonProps) {
  const classes = ['button', variant, className].filter(Boolean).join(' ');
  return (
    <button {...rest} type="button" className={classes}>
      {children}
    </button>
  );
}
