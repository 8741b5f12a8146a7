// Field order is the order the back end reads a table given as a list.
export const NATIVE_FIELDS = [
  'replace_title',
  'replace_body',
  'destination_title',
  'choose_pdf_title',
  'folder_title',
  'unlocked_folder_title',
  'batch_folder_title',
  'batch_secrets_title',
  'batch_secrets_body',
  'batch_secrets_header',
  'batch_secrets_password',
  'together_title',
  'together_body',
  'backup_template',
  'mobile_save_body',
  'client_table_title',
  'client_template_title',
  'client_template_name',
  'client_template',
  'client_recap_name',
  'client_recap_header',
  'client_export_title',
  'client_export_suffix',
] as const;

export type NativeTexts = Record<(typeof NATIVE_FIELDS)[number], string>;

export interface TextTree {
  [key: string]: string | string[] | TextTree;
}

/** A table in another language: exactly the keys of the English one, each with its own text. */
export type TranslationOf<T> = {
  [K in keyof T]: T[K] extends string ? string : T[K] extends readonly string[] ? string[] : TranslationOf<T[K]>;
};
