import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { initLocalization } from '../i18n';

initLocalization('en');

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
