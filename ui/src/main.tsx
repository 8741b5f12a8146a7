import '@fontsource/inter/100.css';
import '@fontsource/inter/200.css';
import '@fontsource/inter/300.css';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/inter/800.css';
import '@fontsource/inter/900.css';
import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { initLocalization } from './i18n';
import { loadSettings } from './settings/settings';
import { AppShell, takeRestartedMark } from './shell/AppShell';
import { installEndQuestion } from './shell/endQuestion';

initLocalization(loadSettings().locale);
installEndQuestion();
const restarted = takeRestartedMark();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppShell restarted={restarted} />
  </StrictMode>,
);
