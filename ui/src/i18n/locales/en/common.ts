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
  // The count before a document is read: a refusal that is not about its size.
  tooComplex: 'This PDF is too complex to be read safely: reading it would take far more memory than its size suggests.',
  unsupportedText: {
    document:
      '{{field}} contains “{{character}}” ({{codePoint}}), a character the standard PDF fonts cannot write. Use Latin text (French accents supported).',
    mark: '{{field}} contains “{{character}}” ({{codePoint}}). Marking supports Windows-1252 Latin characters only.',
    fields: {
      text: 'The text',
      title: 'The cover title',
      subtitle: 'The cover subtitle',
      client: 'The client name',
      reference: 'The reference',
      date: 'The date',
      author: 'The “Prepared by” field',
      contact: 'The “Contact details” field',
      document: 'The title in the contents',
      file_name: 'The file name',
      category: 'The category',
      watermark: 'The watermark',
    },
  },
} satisfies TextTree;
