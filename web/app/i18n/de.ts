import type { MessageTable } from './en';

/**
 * German texts. Every key of the English table gets a text here; until then the translator falls
 * back to English for the missing ones. Follow the English table's Linux wording: the file
 * manager is "folder" (not Finder), the machine is "this computer" (not this Mac), and the
 * command key is "Ctrl+".
 * Left in English on purpose: "settings.tags", "settings.tutorial", "settings.update",
 * "filter.tag" and "sync.status". Product names stay as they are.
 *
 * TODO: fill in the remaining keys (the test in i18n.test.ts skips this table until then).
 */
export const de: MessageTable = {
  'common.add': 'Hinzufügen',
  'editor.saved': 'Gespeichert',
  'sidebar.folders': 'Markdown-Ordner',
  'files.searchMinimum': 'Mindestens {count} Zeichen eingeben',
  'sync.pendingMany': '{count} Änderungen warten auf den Upload.',
  'remote.adding': '„{name}“ wird diesem Computer hinzugefügt',
  'releaseNotes.title': 'Willkommen bei Version {version} von Kestova',
  'menu.deleteToTrash': 'Löschen (in Papierkorbordner verschieben)',
  'menu.switchJira': 'Zur JIRA-Ansicht wechseln',
};
