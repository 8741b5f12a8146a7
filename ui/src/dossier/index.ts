// The dossier's model and page tools, for the prepare-a-folder screen.
//
// Model (no state of its own; the screen keeps plans and options):
//   defaultDossierOptions, defaultPlan, rotateMask, turnPages, hasRedactions,
//   loadPreview, checkCancelled, renderPage, releaseCanvas.
// Checks and redaction:
//   auditDossier(documents, plans, cancelled, progress) -> AuditIssue[]
//   rasterizeRedactions(plan, cancelled) -> the plan to send (every plan of a run or a staging)
//   prepareLogo(file) -> Base64 JPEG for the `logo` option
export * from './model';
export { auditDossier, planFor, type AuditIssue, type AuditKind, type PlanLookup } from './audit';
export { rasterizeRedactions, MAX_REDACTED_CHARS } from './redaction';
export { prepareLogo } from './logo';
