// The dossier's model and page tools, for the prepare-a-folder screen.
//
// Model (no state of its own; the screen keeps plans and options):
//   defaultDossierOptions, defaultPlan, rotateMask, turnPages, hasRedactions,
//   loadPreview, checkCancelled, renderPage, releaseCanvas.
export * from './model';
