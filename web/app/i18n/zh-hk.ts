import type { MessageTable } from './en';

/**
 * Traditional Chinese (Hong Kong) texts. Every key of the English table gets a text here; until then the translator falls
 * back to English for the missing ones. Follow the English table's Linux wording: the file
 * manager is "folder" (not Finder), the machine is "this computer" (not this Mac), and the
 * command key is "Ctrl+".
 * Product names stay as they are.
 *
 * TODO: fill in the remaining keys (the test in i18n.test.ts skips this table until then).
 */
export const zhHK: MessageTable = {
  'common.add': '新增',
  'editor.saved': '已儲存',
  'sidebar.folders': 'Markdown 資料夾',
  'files.searchMinimum': '請至少輸入 {count} 個字元',
  'sync.pendingMany': '有 {count} 項變更等待上傳。',
  'remote.adding': '正在將「{name}」加入此電腦',
  'releaseNotes.title': '歡迎使用 Kestova {version} 版',
  'menu.deleteToTrash': '刪除（移至垃圾桶資料夾）',
  'menu.switchJira': '切換至 JIRA 檢視',
};
