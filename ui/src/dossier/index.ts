// The dossier's model and page tools, for the prepare-a-folder screen.
//
// Model (no state of its own; the screen keeps plans and options):
//   defaultDossierOptions, defaultPlan, rotateMask, turnPages, hasRedactions, maskedSource,
//   loadPreview, checkCancelled, renderPage, releaseCanvas.
// Checks and redaction:
//   auditDossier(documents, plans, cancelled, progress) -> AuditIssue[]; issueLine(issue, nameOf) -> its line
//   rasterizeRedactions(plan, cancelled) -> the plan to send (pass every plan of a run through it)
//   prepareLogo(file) -> Base64 JPEG for the `logo` option
// Page tools (each component's props say what the screen does with its callbacks):
//   DossierToolBar: tool menu, preview toggle, undo button.
//   FolderToolsPanel: merge/split hand a StageRequest to onStage; the others a new plan to onPlan
//     (the screen then switches editing on and notices folderTools.applied); onError gets a text.
//   PageEditor: shown for the selected unprotected source while editing; onPlan on every change.
// Staging, run by the screen under its busy flag:
//   overLimit(documents, request) -> show folderTools.limit and stop;
//   stageDocuments(before, request, stagingRecipe(recipe, name, options), cancelled)
//     -> { state, selected }: the new list, plans, merge and the staged documents made from
//     masked sources (comesFromMasked tells the warning); the screen keeps `before` with
//     useFolderUndo().remember(before), and undo() gives back { state, selected } once.
export * from './model';
export { auditDossier, issueLine, planFor, type AuditIssue, type AuditKind, type PlanLookup } from './audit';
export { rasterizeRedactions, MAX_REDACTED_CHARS } from './redaction';
export { prepareLogo } from './logo';
export { FOLDER_TOOLS, type FolderTool, type StageRequest } from './tools/operations';
export {
  MAX_DOCUMENTS,
  comesFromMasked,
  overLimit,
  stageDocuments,
  stagingRecipe,
  useFolderUndo,
  type FolderState,
  type ScreenRecipe,
} from './tools/staging';
export { DossierToolBar, type DossierToolBarProps } from './tools/DossierToolBar';
export { FolderToolsPanel, type FolderToolsPanelProps } from './tools/FolderToolsPanel';
export { PageEditor, type PageEditorProps } from './tools/PageEditor';
