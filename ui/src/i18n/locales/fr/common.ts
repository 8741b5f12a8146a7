import type { common as english } from '../en/common';
import type { TranslationOf } from '../types';

export const common: TranslationOf<typeof english> = {
  units: {
    kilobyte: 'Ko',
    megabyte: 'Mo',
  },
  language: {
    label: 'Langue',
    description: "La langue de l'interface sur cet appareil.",
    fr: 'Français',
    en: 'English',
  },
  password: {
    toggle: '{{action}} : {{label}}',
    show: 'Afficher',
    hide: 'Masquer',
    hint: 'Le bouton œil permet d’afficher ou masquer le mot de passe.',
    placeholder: 'Entrez un mot de passe sécurisé',
    confirmPlaceholder: 'Confirmez le mot de passe',
  },
  feedback: {
    failed: 'L’action n’a pas pu aboutir',
    dismiss: 'Fermer ce message',
    cancelled: 'Opération annulée. Aucun nouveau résultat n’a été créé.',
    file: '(Fichier : {{name}})',
  },
};
