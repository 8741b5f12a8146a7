import { useEffect, useState } from 'react';
import { i18n } from '../i18n';

type Estimate = (password: string) => number;

let estimate: Estimate | null = null;
let loading: Promise<void> | null = null;

/** Loads the estimator's chunk once; every later call shares the same load. */
export function loadPasswordPolicy(): Promise<void> {
  if (!loading) {
    loading = import('./estimator').then(
      (module) => {
        estimate = module.estimate;
      },
      (failure) => {
        // A later call may try again.
        loading = null;
        throw failure;
      },
    );
  }
  return loading;
}

export const passwordPolicyReady = () => estimate !== null;

/** True once the estimator is loaded; submit stays disabled until then. */
export function usePasswordPolicyReady(): boolean {
  const [ready, setReady] = useState(passwordPolicyReady);
  useEffect(() => {
    if (ready) return;
    // Waits on the load itself: a load that ends between the render and this effect is
    // still seen, where a list of listeners filled here would miss it for good.
    let live = true;
    loadPasswordPolicy().then(
      () => live && setReady(true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [ready]);
  return ready;
}

const MAX_SCORED = 128;

export function passwordScore(password: string): number {
  if (!password || !estimate) return 0;
  return estimate(password.slice(0, MAX_SCORED));
}

const encoder = new TextEncoder();

function hasControl(password: string): boolean {
  for (const char of password) {
    const code = char.codePointAt(0)!;
    if (code < 32 || (code >= 127 && code <= 159)) return true;
  }
  return false;
}

export function acceptablePassword(password: string, score: number): boolean {
  return [...password].length >= 12 && encoder.encode(password).length <= 127 && !hasControl(password) && score >= 2;
}

export function strengthLabel(score: number): string {
  const labels = i18n.t('protect:strength', { returnObjects: true }) as unknown;
  const index = Math.min(4, Math.max(0, Math.trunc(score)));
  return Array.isArray(labels) && typeof labels[index] === 'string' ? labels[index] : '';
}
