// System errors as messages show them: the Chinese meaning of the errors users meet, the system's
// own description kept beside it, and the next step where the user can do something about it.
#pragma once

#include <string>
#include <string_view>

namespace words {

// The next steps that follow a failure on a line of their own.
inline constexpr std::string_view kCheckPermissions = "请检查该文件夹的读写权限后重试。";
inline constexpr std::string_view kFreeDiskSpace = "磁盘空间不足，请清理后重试。";

// A system error as the {error} of a message. The errors users meet read in Chinese first,
// "{meaning}（{description}, os error {n}）" ("没有权限（Permission denied, os error 13）"), the
// rest keep the system's words as they are, "{description} (os error {n})". A refused permission
// or a read-only disk is followed by kCheckPermissions, a full disk or quota by kFreeDiskSpace,
// on a line of its own.
std::string system_error(int error_number, std::string_view description);

// The message with `line` added as a line of its own: before the next step the message ends with,
// so that the step stays the last line. A message never gets the same next step twice: a line
// that is a next step the message has already is left out.
std::string with_line(std::string_view message, std::string_view line);

}  // namespace words
