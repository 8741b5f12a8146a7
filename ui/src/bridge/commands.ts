// Every command the back end serves, with the arguments it reads and the JSON it answers.
// A command whose reply is null answers nothing; `| null` on a value is a cancelled dialog.
import type { Locale } from '../i18n';
import type { NativeTexts } from '../i18n/locales/types';

export interface PdfInfo {
  path: string;
  name: string;
  size: number;
  pages?: number;
  protected: boolean;
}

/** A document of the application's own folder; a received copy carries the name it came with. */
export interface LibraryEntry extends PdfInfo {
  received?: { name: string; at: string };
}

export interface Permissions {
  print: boolean;
  copy: boolean;
  modify: boolean;
  annotate: boolean;
}

export interface OperationResult {
  path: string;
  name: string;
  hasPassword: boolean;
}

export interface ToolRequest {
  tool: 'merge' | 'extract' | 'delete' | 'reorder' | 'rotate' | 'compress';
  inputs: string[];
  pages: string;
  angle: number;
  quality: string;
}

export interface ToolResult {
  path: string;
  pages: number;
  originalSize: number;
  finalSize: number;
}

export interface TargetResult extends ToolResult {
  targetBytes: number;
  targetMet: boolean;
  appliedQuality: string;
}

export interface MarkRequest {
  path: string;
  mode: 'watermark' | 'page_numbers' | 'metadata';
  text: string;
  pages: string;
  position: 'top' | 'center' | 'bottom';
  size: number;
  font?: string;
  rotation: number;
  opacity: number;
  start: number;
}

export interface PdfMetadata {
  info: Record<string, string>;
  xmp_streams: number;
}

export interface OcrStatus {
  available: boolean;
  languages: string[];
}

export interface ClientInfo {
  name: string;
  weak: boolean;
  remembered: boolean;
  generated: boolean;
}

export interface RowPreview {
  path: string;
  name: string;
  status: 'found' | 'ambiguous' | 'missing';
  client: string | null;
  candidates: string[];
  refused: boolean;
}

export interface ClientPreview {
  table: string | null;
  clients: ClientInfo[];
  rows: RowPreview[];
}

/** A row's client; the start waits until every row has one, the back end refuses null. */
export interface ClientAssignment {
  path: string;
  client: string | null;
}

export interface VaultItem {
  id: string;
  label: string;
  password: string;
  client?: boolean;
}

/** A redaction rectangle in fractions of the page as displayed, origin top left. */
export interface MaskRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One source of a dossier. `masks` and `viewDigest` are the interface's own; the back end ignores them. */
export interface DocumentPlan {
  path: string;
  title: string;
  category: string;
  order: number[];
  /** Page number to a clockwise turn of 0, 90, 180 or 270, added to the page's own rotation. */
  rotations: Record<string, number>;
  masks: Record<string, MaskRect[]>;
  viewDigest?: string;
  group?: string;
  digest?: string;
  redactedPdf?: string;
}

export type DossierQuality = 'lossless' | 'balanced' | 'maximum';

export interface DossierOptions {
  reference: string;
  date: string;
  footer: boolean;
  contact: string;
  color: string;
  /** Base64 of a JPEG, no data-URL prefix; empty for none. */
  logo: string;
  dividers: boolean;
  targetMb: number;
  quality: DossierQuality;
  documents?: DocumentPlan[];
}

export type OcrLanguage = 'fra+eng' | 'fra' | 'eng';

export interface Recipe {
  dossier: DossierOptions;
  merge: boolean;
  numbers: boolean;
  watermark: string;
  watermarkFont: string;
  watermarkSize: number;
  watermarkRotation: number;
  coverIncludeRecipe: boolean;
  coverRecipeName: string;
  coverAuthor: string;
  compress: boolean;
  protect: boolean;
  ocr: boolean;
  ocrLanguage: OcrLanguage;
  cover: boolean;
  coverTitle: string;
  coverSubtitle: string;
  toc: boolean;
  english: boolean;
}

/** The per-output report keeps the back end's lower-case keys. */
export interface WorkflowItem {
  final_size: number | null;
  target_met: boolean | null;
  inputs: string[];
  path: string | null;
  error: string | null;
  /** What else the failure names, when it names anything. */
  detail?: { file?: string; field?: string; character?: string };
}

export interface WorkflowReport {
  items: WorkflowItem[];
  cancelled: boolean;
}

/** The payload of the "workflow-progress" event. */
export interface WorkflowProgress {
  index: number;
  total: number;
  stage: string;
}

type NoArgs = Record<string, never>;

export interface Commands {
  set_locale: { args: { locale: Locale; dialogs?: NativeTexts }; reply: null };
  discard_password: { args: NoArgs; reply: null };
  generate_password: { args: { length: number }; reply: string };
  cancel_workflow: { args: NoArgs; reply: null };
  copy_password: { args: { password: string; seconds: number }; reply: null };
  reveal_result: { args: NoArgs; reply: null };
  /** The path of the text file written. */
  save_password: { args: NoArgs; reply: string | null };
  save_pending_password_to_vault: { args: { name: string }; reply: null };
  /** For a page that replaced one whose process died: what was under way (see shell/resume). */
  resume_session: { args: { wait: number }; reply: unknown };
  choose_pdf: { args: NoArgs; reply: PdfInfo | null };
  choose_pdfs: { args: NoArgs; reply: PdfInfo[] };
  inspect_pdf: { args: { path: string }; reply: PdfInfo };
  protect_pdf: {
    args: {
      path: string;
      password: string;
      confirmation: string;
      generated: boolean;
      acknowledged: boolean;
      permissions?: Permissions;
    };
    reply: OperationResult | null;
  };
  unlock_pdf: { args: { path: string; password: string }; reply: OperationResult | null };
  // The batches answer the paths written, none when a dialog was cancelled.
  batch_protect: { args: { paths: string[]; password: string; unique: boolean; remember: boolean }; reply: string[] };
  batch_unlock: { args: { items: Array<{ path: string; password: string }> }; reply: string[] };
  split_pdf: { args: { path: string; ranges: string[] }; reply: string[] };
  organize_pdf: { args: { request: ToolRequest }; reply: ToolResult | null };
  compress_target: { args: { path: string; targetBytes: number; quality: string }; reply: TargetResult | null };
  mark_pdf: { args: { request: MarkRequest }; reply: OperationResult | null };
  pdf_metadata: { args: { path: string }; reply: PdfMetadata };
  /** The document as base64, stamped when a request is given. */
  preview_pdf: { args: { path: string; request: MarkRequest | null }; reply: string | null };
  fill_pdf: { args: { path: string; data: string; sourceHash: string }; reply: OperationResult | null };
  images_pdf: { args: { images: string[] }; reply: OperationResult | null };
  ocr_status: { args: NoArgs; reply: OcrStatus };
  take_opened_pdf: { args: NoArgs; reply: LibraryEntry | null };
  local_documents: { args: NoArgs; reply: LibraryEntry[] };
  remove_local_document: { args: { path: string }; reply: null };
  export_local_document: { args: { path: string }; reply: null };
  share_document: { args: { path: string }; reply: null };
  // Refused on the desktop.
  scan_pdf: { args: NoArgs; reply: unknown };
  app_platform: { args: NoArgs; reply: string };
  client_passwords_load: {
    args: { paths: string[]; import: boolean; unlock: boolean; tablePath?: string | null };
    reply: ClientPreview | null;
  };
  /** Whether the client's password opens the file. */
  client_passwords_check: { args: { path: string; client: string }; reply: boolean };
  client_passwords_reveal: { args: { client: string }; reply: string };
  client_passwords_generate: { args: { client: string }; reply: null };
  client_passwords_clear: { args: NoArgs; reply: null };
  client_passwords_export: { args: NoArgs; reply: string | null };
  client_passwords_template: { args: NoArgs; reply: string | null };
  batch_protect_clients: { args: { assignments: ClientAssignment[]; remember: boolean; summary: boolean }; reply: string[] };
  batch_unlock_clients: { args: { assignments: ClientAssignment[] }; reply: string[] };
  vault_items: { args: NoArgs; reply: VaultItem[] };
  vault_save: { args: { label: string; password: string }; reply: null };
  vault_delete: { args: { id: string }; reply: null };
  vault_delete_many: { args: { ids: string[] }; reply: null };
  /** One staged file per batch, in batch order. */
  stage_dossier_documents: { args: { batches: DocumentPlan[][]; recipe: Recipe }; reply: PdfInfo[] };
  run_workflow: {
    args: { paths: string[]; recipe: Recipe; password: string; test: boolean; clientName: string };
    reply: WorkflowReport | null;
  };
  reset_dossier: { args: NoArgs; reply: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]['args'];
export type CommandReply<N extends CommandName> = Commands[N]['reply'];

/** The arguments after the name: optional when none is required. */
export type ArgsParameter<N extends CommandName> =
  CommandArgs<N> extends NoArgs
    ? [args?: NoArgs]
    : Partial<CommandArgs<N>> extends CommandArgs<N>
      ? [args?: CommandArgs<N>]
      : [args: CommandArgs<N>];
