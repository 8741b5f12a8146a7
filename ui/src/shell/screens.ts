import {
  FilePen,
  Files,
  FolderOpen,
  House,
  KeyRound,
  LockKeyhole,
  ScanLine,
  Settings as SettingsIcon,
  ShieldCheck,
  Workflow,
  type LucideIcon,
} from 'lucide-react';

export type ScreenId =
  'home' | 'protect' | 'unlock' | 'automation' | 'fill_pdf' | 'organize' | 'security_tools' | 'create_pdf' | 'tools' | 'settings' | 'files';

export type Tone = 'blue' | 'teal' | 'indigo' | 'cyan';

// Each list keeps its ids exact, so that their texts are checked keys.
export const SIDEBAR = [
  { id: 'home', icon: House },
  { id: 'protect', icon: LockKeyhole },
  { id: 'automation', icon: Workflow },
  { id: 'fill_pdf', icon: FilePen },
  { id: 'organize', icon: Files },
  { id: 'security_tools', icon: ShieldCheck },
  { id: 'create_pdf', icon: ScanLine },
  { id: 'tools', icon: KeyRound },
  { id: 'files', icon: FolderOpen },
  { id: 'settings', icon: SettingsIcon },
] as const satisfies ReadonlyArray<{ id: ScreenId; icon: LucideIcon }>;

export const HOME_ACTIONS = [
  { id: 'protect', tone: 'blue', icon: LockKeyhole },
  { id: 'automation', tone: 'teal', icon: Workflow },
  { id: 'fill_pdf', tone: 'blue', icon: FilePen },
  { id: 'organize', tone: 'teal', icon: Files },
  { id: 'security_tools', tone: 'indigo', icon: ShieldCheck },
  { id: 'create_pdf', tone: 'cyan', icon: ScanLine },
  { id: 'tools', tone: 'indigo', icon: KeyRound },
] as const satisfies ReadonlyArray<{ id: ScreenId; tone: Tone; icon: LucideIcon }>;

export const MOBILE = [
  { id: 'home', icon: House },
  { id: 'organize', icon: Files },
  { id: 'create_pdf', icon: ScanLine },
  { id: 'files', icon: FolderOpen },
] as const satisfies ReadonlyArray<{ id: ScreenId; icon: LucideIcon }>;

// The tool screens arrive one by one; navigation offers only those already built.
export const AVAILABLE: ReadonlySet<ScreenId> = new Set<ScreenId>([
  'home',
  'protect',
  'unlock',
  'tools',
  'settings',
  'organize',
  'security_tools',
  'create_pdf',
  'files',
  'fill_pdf',
  'automation',
]);

export const isAvailable = (id: ScreenId) => AVAILABLE.has(id);

export function startScreen(narrow: boolean): ScreenId {
  return narrow || !isAvailable('protect') ? 'home' : 'protect';
}

export const APP_VERSION = '1.4.0';
export const versionLabel = () => `Quorvane · ${APP_VERSION.split('.').slice(0, 2).join('.')}`;
