import { afterAll, describe, expect, it } from 'vitest';
import { i18n } from '../i18n';
import { errorText } from './errors';

const GENERIC = { fr: 'Une erreur est survenue. Veuillez réessayer.', en: 'Something went wrong. Please try again.' };

afterAll(() => i18n.changeLanguage('en'));

describe.each(['en', 'fr'] as const)('errorText in %s', (lang) => {
  it.each([
    ['an unknown code', { code: 'NO_SUCH_CODE' }],
    ['a code without text', { code: 'IO' }],
    ['an object without code', { file: '' }],
    ['a code that is not a text', { code: 42 }],
    ['null', null],
    ['undefined', undefined],
    ['an empty text', ''],
    ['an error without message', new Error('')],
    ['a number', 7],
  ])('falls back to GENERIC for %s', async (_label, failure) => {
    await i18n.changeLanguage(lang);
    expect(errorText(failure)).toBe(GENERIC[lang]);
  });

  it.each([
    [new Error('x'), 'x'],
    ['Ready sentence.', 'Ready sentence.'],
  ])('shows a ready sentence as it is: %s', async (failure, expected) => {
    await i18n.changeLanguage(lang);
    expect(errorText(failure)).toBe(expected);
  });
});

it.each([
  ['fr', { code: 'WRONG_PASSWORD' }, 'Mot de passe incorrect.'],
  ['en', { code: 'CLIENT_UNKNOWN' }, 'This client is no longer in the spreadsheet. Import it again.'],
  ['en', { code: 'ACCESS', file: 'a.pdf' }, 'Access denied. Check the permissions on the file or folder. (File: a.pdf)'],
  ['fr', { code: 'ACCESS', file: 'a.pdf' }, 'Accès refusé. Vérifiez les droits du fichier ou du dossier. (Fichier\u00a0: a.pdf)'],
  ['en', { code: 'IO', file: 'b.pdf' }, `${GENERIC.en} (File: b.pdf)`],
  ['en', { code: 'BUSY', file: '' }, 'An operation is already running.'],
  ['en', { code: 'NOT_FOUND', file: '<b>&.pdf' }, 'The file no longer exists. (File: <b>&.pdf)'],
  ['en', { code: 'NAME_TOO_LONG' }, 'This file name is too long. Choose a shorter name.'],
  ['fr', { code: 'NAME_TOO_LONG' }, 'Ce nom de fichier est trop long. Choisissez un nom plus court.'],
  ['fr', { code: 'NOT_DESKTOP' }, 'Ouvrez l’application de bureau Quorvane pour accéder aux fichiers de votre ordinateur.'],
  [
    'en',
    { code: 'UNREADABLE_PAGE', page: 3, file: 'c.pdf' },
    'Page 3 cannot be read, so what it shows cannot be told apart from what the masked pages hide. Mask page 3 too: a masked page is sent as an image. (File: c.pdf)',
  ],
  [
    'fr',
    { code: 'UNREADABLE_PAGE', page: 3 },
    'La page 3 ne peut pas être lue\u00a0: ce qu’elle affiche ne peut pas être distingué de ce qui est masqué. Masquez aussi la page 3\u00a0: une page masquée est envoyée sous forme d’image.',
  ],
  [
    'en',
    { code: 'PDF_TOO_LARGE', reason: 'complex', file: 'r.pdf' },
    'This PDF is too complex to be read safely: reading it would take far more memory than its size suggests. (File: r.pdf)',
  ],
  [
    'fr',
    { code: 'PDF_TOO_LARGE', reason: 'complex' },
    'Ce PDF est trop complexe pour être lu en toute sécurité\u00a0: sa lecture demanderait bien plus de mémoire que sa taille ne le laisse prévoir.',
  ],
  ['en', { code: 'PDF_TOO_LARGE' }, 'This operation is limited to PDFs of 300 MB.'],
  ['fr', { code: 'PDF_TOO_LARGE', reason: 'other' }, 'Ce traitement est limité aux PDF de 300 Mo.'],
  ['en', { code: 'UNREADABLE_PAGE' }, 'The document is damaged or cannot be processed.'],
  ['fr', { code: 'UNREADABLE_PAGE' }, 'Le document est endommagé ou impossible à traiter.'],
])('errorText in %s of %j', async (lang, failure, expected) => {
  await i18n.changeLanguage(lang);
  expect(errorText(failure)).toBe(expected);
});
