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
    toggle: '{{action}} : {{label}}',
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
    file: '(Fichier : {{name}})',
  },
  tooComplex:
    'Ce PDF est trop complexe pour être lu en toute sécurité\u00a0: sa lecture demanderait bien plus de mémoire que sa taille ne le laisse prévoir.',
  unsupportedText: {
    document:
      '{{field}} contient « {{character}} » ({{codePoint}}), un caractère que les polices PDF standard ne peuvent pas écrire. Utilisez du texte latin (accents français acceptés).',
    mark: '{{field}} contient « {{character}} » ({{codePoint}}). Le marquage prend en charge uniquement les caractères latins Windows-1252.',
    fields: {
      text: 'Le texte',
      title: 'Le titre de la couverture',
      subtitle: 'Le sous-titre de la couverture',
      client: 'Le nom du client',
      reference: 'La référence',
      date: 'La date',
      author: 'Le champ « Préparé par »',
      contact: 'Le champ « Coordonnées »',
      document: 'Le titre dans le sommaire',
      file_name: 'Le nom du fichier',
      category: 'La catégorie',
      watermark: 'Le filigrane',
    },
  },
};
