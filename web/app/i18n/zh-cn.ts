import type { MessageTable } from './en';

/**
 * Simplified Chinese texts. Every key of the English table gets a text here; until then the translator falls
 * back to English for the missing ones. Follow the English table's Linux wording: the file
 * manager is "folder" (not Finder), the machine is "this computer" (not this Mac), and the
 * command key is "Ctrl+".
 * Product names stay as they are.
 *
 * TODO: fill in the remaining keys (the test in i18n.test.ts skips this table until then).
 */
export const zhCN: MessageTable = {
  'common.add': '添加',
  'editor.saved': '已保存',
  'sidebar.folders': 'Markdown 文件夹',
  'files.searchMinimum': '请至少输入 {count} 个字符',
  'sync.pendingMany': '有 {count} 项更改等待上传。',
  'remote.adding': '正在将“{name}”添加到这台电脑',
  'releaseNotes.title': '欢迎使用 Kestova {version} 版',
  'menu.deleteToTrash': '删除（移至废纸篓文件夹）',
  'menu.switchJira': '切换到 JIRA 视图',
};
