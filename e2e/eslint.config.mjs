// Checked with the interface's lint packages: run from ui/ (npm run lint there), after npm ci in ui/.
export { e2e as default } from '../ui/eslint.config.js';
