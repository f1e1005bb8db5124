// Keeping pages tied to their activity: after an activity folder is renamed, and when a page
// is copied into another activity folder.
import { api, confirmDialog, toast, toastError } from './common.js.js';

// Offers to point the pages of a renamed folder at the new name and to move the answers
// collected so far along with it.
export async function offerKeepActivity({ oldPath, newName, teacher }) {
  const oldName = oldPath.slice(oldPath.lastIndexOf('/') + 1);
  const ok = await confirmDialog({
    title: '让页面和答题数据跟着改名？',
    message: `如果“${oldName}”是一个活动，其中的页面仍写着旧活动名，学生再提交时会存到旧名称下。\n`
      + `选择“更新”会把页面中的活动名改为“${newName}”，并把已收到的答题数据一起移到新名称下。`,
    okText: '更新',
  });
  if (!ok) return;
  try {
    const data = await api('/api/teacher/update-activity-id', {
      method: 'POST', body: { oldPath, newName, teacher, moveAnswers: true },
    });
    toast(data.message || '已更新', data.answersMoved === false ? 'error' : 'success');
  } catch (e) { toastError(e); }
}

// Copies pages into a folder, each pointed at that folder's activity. Answers results in the
// form of /api/teacher/copy: [{ path, success, message }].
export async function copyPagesAdapted(sources, targetFolder, teacher) {
  const results = [];
  for (const path of sources) {
    try {
      const data = await api('/api/teacher/copy-page-adapt', {
        method: 'POST', body: { sourcePath: path, targetFolder, teacher },
      });
      results.push({ path, success: true, message: data.message, newFile: data.newFile });
    } catch (e) {
      results.push({ path, success: false, message: e.message });
    }
  }
  return results;
}
