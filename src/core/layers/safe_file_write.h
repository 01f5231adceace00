#pragma once

// Replacing a file so that it holds either its old or its complete new content, whatever
// happens meanwhile. The new content goes to one temporary file, "NAME.tmp" beside the file that
// the target names (a symbolic link is followed and stays a link). Writers hold that temporary
// file's advisory lock from the first byte to the rename, so two saves onto one target take
// turns, and a killed save leaves only that one file, which the next save reuses. The replaced
// file keeps its permission bits.

#include <QString>

#include <functional>

namespace vq {

// The file that a save onto `target` writes first.
QString temporary_file_for(const QString &target);

// Calls `write` with the locked, empty temporary file's descriptor and name, makes the written
// data durable and renames it over the target. Fails with a ProjectError naming the step; the
// target is then untouched and the temporary file removed.
void replace_file(const QString &target,
                  const std::function<void(int descriptor, const QString &temporary)> &write);

} // namespace vq
