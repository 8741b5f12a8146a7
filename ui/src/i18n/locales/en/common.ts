import type { TextTree } from '../types';

export const common = {
  units: {
    kilobyte: 'kB',
    megabyte: 'MB',
  },
  language: {
    label: 'Language',
    description: 'The interface language on this device.',
    fr: 'Français',
    en: 'English',
  },
  password: {
    toggle: '{{action}}: {{label}}',
    show: 'Show',
    hide: 'Hide',
    hint: 'The eye button shows or hides the password.',
    placeholder: 'Enter a secure password',
    confirmPlaceholder: 'Confirm the password',
  },
  feedback: {
    failed: 'Action could not be completed',
    dismiss: 'Dismiss this message',
    cancelled: 'Operation cancelled. No new output was created.',
    file: '(File: {{name}})',
  },
} satisfies TextTree;
