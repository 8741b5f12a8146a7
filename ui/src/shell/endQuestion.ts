import { i18n } from '../i18n';

declare global {
  interface Window {
    /** Asked by the program before its window closes while a command writes a file. */
    quorvaneConfirmTask?: () => boolean;
  }
}

// The program cancels the command itself on yes and waits until its temporary files are gone.
export function installEndQuestion(target: Window = window) {
  target.quorvaneConfirmTask = () => target.confirm(i18n.t('app:shell.confirmQuitTask'));
}
