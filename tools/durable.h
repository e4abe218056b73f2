// Files that stay as the tool said it left them, through a crash or a power cut.
#ifndef QVTOOL_DURABLE_H
#define QVTOOL_DURABLE_H

#include <string>

namespace qvtool {

// The folder's entries reach the disk, so that a file named or removed in it stays so.
void SyncFolder(const std::string &dir);
// The folder a path's file is in ("." for a bare name).
std::string FolderOf(const std::string &path);
// text written whole at fd and synced; throws Error naming path.
void WriteWhole(int fd, const std::string &text, const std::string &path);
// path replaced in one step by a file holding text: written and synced under tmp (in the same
// folder), renamed over path, the folder synced. What was at path stays whole when this fails.
void ReplaceFile(const std::string &path, const std::string &text, const std::string &tmp);

} // namespace qvtool

#endif
