// The strength estimator with its word lists: a chunk of its own, loaded once at start.
import { zxcvbn, zxcvbnOptions } from '@zxcvbn-ts/core';
import * as common from '@zxcvbn-ts/language-common';
import * as en from '@zxcvbn-ts/language-en';
import * as fr from '@zxcvbn-ts/language-fr';

const suffixed = (dictionary: Record<string, unknown>, suffix: string) =>
  Object.fromEntries(Object.entries(dictionary).map(([name, words]) => [`${name}-${suffix}`, words]));

zxcvbnOptions.setOptions({
  graphs: common.adjacencyGraphs,
  dictionary: {
    ...common.dictionary,
    // Both languages keep their own lists under distinct names.
    ...(suffixed(en.dictionary, 'en') as typeof en.dictionary),
    ...(suffixed(fr.dictionary, 'fr') as typeof fr.dictionary),
  },
  translations: en.translations,
});

const USER_WORDS = ['Quorvane', 'quorvane'];

export function estimate(password: string): number {
  return zxcvbn(password, USER_WORDS).score;
}
