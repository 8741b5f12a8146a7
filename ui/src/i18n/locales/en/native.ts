import type { NativeTexts } from '../types';

export const native: NativeTexts = {
  replace_title: 'Replace the file?',
  replace_body: 'A file with this name already exists. Replace it? Choose No to pick another name, or Cancel to stop.',
  destination_title: 'Choose the destination',
  choose_pdf_title: 'Choose a PDF',
  folder_title: 'Destination folder',
  unlocked_folder_title: 'Destination for the unlocked PDFs',
  batch_folder_title: 'Destination for the protected batch',
  batch_secrets_title: 'Save the batch passwords',
  batch_secrets_body:
    'Each PDF will get a different password. Choose a TXT file to keep them in: that TXT holds the passwords in plain text. Keep it separate from the PDFs, in a safe place.',
  batch_secrets_header: 'Batch passwords\nKeep this separate from the documents.\n\n',
  batch_secrets_password: 'Password: ',
  together_title: 'The PDF and its password will sit together',
  together_body:
    'Anyone with access to this folder could find both the document and its password. Continue anyway? Choose No to pick another location.',
  backup_template:
    'Folder or document: {name}\nCreation date: {date}\n\nThis password opens the protected PDFs in this folder or the named document.\nPassword: {password}\n\nStore this file separately from the PDFs.\n',
  mobile_save_body: "Save to the application's files? You can share the result afterwards.",
  client_table_title: 'Choose the client password table (CSV)',
  client_template_title: 'Save the table template',
  client_template_name: 'client-passwords.csv',
  client_template: 'client,password,file\n',
  client_recap_name: 'sending-summary',
  client_recap_header: 'client;file',
  client_export_title: 'Save the updated password spreadsheet',
  client_export_suffix: 'updated',
};
