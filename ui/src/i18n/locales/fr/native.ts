import type { NativeTexts } from '../types';

export const native: NativeTexts = {
  replace_title: 'Remplacer le fichier ?',
  replace_body: 'Un fichier portant ce nom existe déjà. Le remplacer ? Choisissez Non pour changer de nom, ou Annuler pour arrêter.',
  destination_title: 'Choisir la destination',
  choose_pdf_title: 'Choisir un PDF',
  folder_title: 'Dossier de destination',
  unlocked_folder_title: 'Destination des PDF déverrouillés',
  batch_folder_title: 'Destination du lot protégé',
  batch_secrets_title: 'Sauvegarder les mots de passe du lot',
  batch_secrets_body:
    'Chaque PDF aura un mot de passe différent. Choisissez un fichier TXT pour les conserver : ce TXT contient les mots de passe en clair. Gardez-le séparément des PDF et dans un emplacement sûr.',
  batch_secrets_header: 'Mots de passe du lot\nÀ conserver séparément des documents.\n\n',
  batch_secrets_password: 'Mot de passe : ',
  together_title: 'Le PDF et son mot de passe seront ensemble',
  together_body:
    'Toute personne ayant accès à ce dossier pourrait trouver le document et son mot de passe. Continuer quand même ? Choisissez Non pour sélectionner un autre emplacement.',
  backup_template:
    'Dossier ou document : {name}\nDate de création : {date}\n\nCe mot de passe ouvre les PDF protégés de ce dossier ou le document indiqué.\nMot de passe : {password}\n\nConservez ce fichier séparément des PDF.\n',
  mobile_save_body: 'Enregistrer dans les fichiers de l’application ? Vous pourrez ensuite partager le résultat.',
  client_table_title: 'Choisir le tableau des mots de passe clients (CSV)',
  client_template_title: 'Enregistrer le modèle de tableau',
  client_template_name: 'mots-de-passe-clients.csv',
  client_template: 'client;mot_de_passe;fichier\n',
  client_recap_name: 'recapitulatif-envoi',
  client_recap_header: 'client;fichier',
  client_export_title: 'Enregistrer le tableau des mots de passe mis à jour',
  client_export_suffix: 'mis-a-jour',
};
