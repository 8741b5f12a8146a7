import { afterEach, beforeEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { initLocalization } from '../i18n';
import { fakeBridge } from './fakeBridge';

initLocalization('en');

beforeEach(() => fakeBridge.reset());

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
