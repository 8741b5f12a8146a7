// The check run over a dossier before export: duplicates, blank pages, odd orientations,
// protected and unreadable sources.
import type { DocumentPlan, PdfInfo } from '../bridge/commands';
import { i18n } from '../i18n';
import {
  checkCancelled,
  defaultPlan,
  isFailure,
  loadPreview,
  normalTurn,
  plannedTurn,
  releaseCanvas,
  renderPage,
  type LoadedSource,
  type PageSource,
  type DrawnPage,
} from './model';

export type AuditKind = 'protected' | 'duplicate' | 'blank' | 'orientation' | 'unreadable';

export interface AuditIssue {
  path: string;
  kind: AuditKind;
  /** Page issues only. */
  page?: number;
  /** Duplicates only: the earlier source with the same bytes. */
  other?: string;
}

/** One line of the check's list: the document (and its page), then what was found there. */
export function issueLine(issue: AuditIssue, nameOf: (path: string) => string): string {
  const page = issue.page !== undefined ? ` · ${i18n.t('app:dossier.page', { page: issue.page })}` : '';
  const other = issue.kind === 'duplicate' && issue.other ? ` (${nameOf(issue.other)})` : '';
  return i18n.t('app:dossier.issueLine', {
    document: `${nameOf(issue.path)}${page}`,
    issue: `${i18n.t(`app:dossier.issue.${issue.kind}`)}${other}`,
  });
}

/** Pages are checked small: enough to tell ink from paper. */
export const AUDIT_PIXELS = 240;
/** A channel below this is ink. */
const INK_LEVEL = 235;
/** Fewer inked pixels than this share make a page blank. */
const BLANK_SHARE = 0.0005;

export type PlanLookup = ReadonlyMap<string, DocumentPlan> | Readonly<Record<string, DocumentPlan | undefined>>;

export function planFor(plans: PlanLookup, info: Pick<PdfInfo, 'path' | 'name' | 'pages'>): DocumentPlan {
  const found = plans instanceof Map ? plans.get(info.path) : (plans as Record<string, DocumentPlan | undefined>)[info.path];
  return found ?? defaultPlan(info);
}

/** The share of pixels whose darkest channel is ink; RGBA data, alpha ignored. */
export function inkedShare(data: Uint8ClampedArray): number {
  const pixels = data.length / 4;
  if (!pixels) return 0;
  let inked = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (Math.min(data[i], data[i + 1], data[i + 2]) < INK_LEVEL) inked += 1;
  }
  return inked / pixels;
}

export interface AuditSeams {
  load: (path: string) => Promise<LoadedSource>;
  render: (doc: LoadedSource['doc'] | PageSource, number: number, turn: number, limit: number) => Promise<DrawnPage>;
}

const realSeams: AuditSeams = { load: loadPreview, render: renderPage };

export async function auditDossier(
  infos: readonly PdfInfo[],
  plans: PlanLookup,
  cancelled: () => boolean,
  progress: (done: number, total: number) => void,
  seams: AuditSeams = realSeams,
): Promise<AuditIssue[]> {
  const issues: AuditIssue[] = [];
  const seen = new Map<string, string>();
  let done = 0;
  for (const info of infos) {
    checkCancelled(cancelled);
    if (info.protected) {
      issues.push({ path: info.path, kind: 'protected' });
    } else {
      let source: LoadedSource | null = null;
      try {
        source = await seams.load(info.path);
        const first = seen.get(source.digest);
        if (first !== undefined) issues.push({ path: info.path, kind: 'duplicate', other: first });
        else seen.set(source.digest, info.path);
        const plan = planFor(plans, info);
        for (const page of plan.order) {
          checkCancelled(cancelled);
          const turn = plannedTurn(plan, page);
          const drawn = await seams.render(source.doc, page, turn, AUDIT_PIXELS);
          try {
            const { width, height } = drawn.canvas;
            if (inkedShare(drawn.context.getImageData(0, 0, width, height).data) < BLANK_SHARE) {
              issues.push({ path: info.path, kind: 'blank', page });
            }
            if (drawn.width > drawn.height || normalTurn(drawn.rotation + turn) !== 0) {
              issues.push({ path: info.path, kind: 'orientation', page });
            }
          } finally {
            releaseCanvas(drawn.canvas);
          }
        }
      } catch (error) {
        // A cancel ends the whole check; anything else marks this source only.
        checkCancelled(cancelled);
        if (isFailure(error, 'CANCELLED')) throw error;
        issues.push({ path: info.path, kind: 'unreadable' });
      } finally {
        source?.release();
      }
    }
    done += 1;
    progress(done, infos.length);
  }
  return issues;
}
