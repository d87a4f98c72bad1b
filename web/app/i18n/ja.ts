import type { MessageTable } from './en';

/**
 * Japanese texts. Every key of the English table gets a text here; until then the translator falls
 * back to English for the missing ones. Follow the English table's Linux wording: the file
 * manager is "folder" (not Finder), the machine is "this computer" (not this Mac), and the
 * command key is "Ctrl+".
 * Product names stay as they are.
 *
 * TODO: fill in the remaining keys (the test in i18n.test.ts skips this table until then).
 */
export const ja: MessageTable = {
  'common.add': '追加',
  'editor.saved': '保存済み',
  'sidebar.folders': 'Markdown フォルダ',
  'files.searchMinimum': '{count} 文字以上入力してください',
  'sync.pendingMany': '{count} 件の変更がアップロード待ちです。',
  'remote.adding': '「{name}」をこのコンピュータに追加中',
  'releaseNotes.title': 'Kestova バージョン {version} へようこそ',
  'menu.deleteToTrash': '削除（ゴミ箱フォルダに移動）',
  'menu.switchJira': 'JIRA 表示に切り替え',
};
