// The texts a run would print, checked before the folder dialog: the same failure the back
// end gives after the processing ("DOCUMENT_TEXT" or "MARK_TEXT" with the field and the
// character), but before anything is chosen or made.
import type { AppFailure, PdfInfo } from '../../bridge/bridge';
import type { DocumentPlan, DossierOptions } from '../../bridge/commands';
import { pageTextFailure } from '../../pageText';
import type { ScreenRecipe } from './recipe';

export interface PrintedInput {
  recipe: ScreenRecipe;
  options: DossierOptions;
  name: string;
  /** The documents of the run, each with its plan. */
  documents: { info: PdfInfo; plan: DocumentPlan }[];
}

const blank = (text: string) => text.trim() === '';

export function unprintableText({ recipe, options, name, documents }: PrintedInput): AppFailure | null {
  const pages: { field: string; text: string; file?: string }[] = [];
  const categorised = documents.filter(({ plan }) => !blank(plan.category));
  if (options.dividers && categorised.length) {
    for (const { info, plan } of categorised) pages.push({ field: 'category', text: plan.category.trim(), file: info.name });
    pages.push({ field: 'reference', text: options.reference });
  }
  if (recipe.cover) {
    if (recipe.coverIncludeRecipe) pages.push({ field: 'client', text: name.trim() });
    pages.push(
      { field: 'title', text: recipe.coverTitle },
      { field: 'subtitle', text: recipe.coverSubtitle },
      { field: 'reference', text: options.reference },
      { field: 'date', text: options.date },
      { field: 'author', text: recipe.coverAuthor },
      { field: 'contact', text: options.contact },
    );
  }
  if (recipe.toc) {
    for (const { info, plan } of documents) {
      pages.push(
        blank(plan.title)
          ? { field: 'file_name', text: info.name, file: info.name }
          : { field: 'document', text: plan.title, file: info.name },
      );
    }
  }
  const marks: { field: string; text: string }[] = [];
  if (options.footer) marks.push({ field: 'reference', text: options.reference }, { field: 'date', text: options.date });
  if (!blank(recipe.watermark)) marks.push({ field: 'watermark', text: recipe.watermark });
  return pageTextFailure('DOCUMENT_TEXT', pages) ?? pageTextFailure('MARK_TEXT', marks);
}
