// The one table of system errors users meet, with their Chinese meaning and next step.
#include "words/system_error.hpp"

#include <array>
#include <cerrno>
#include <optional>

namespace words {
namespace {

struct Known {
    int error_number;
    std::string_view meaning;
    std::optional<std::string_view> next_step;
};

// The system's description follows each meaning, so EIO needs no more than "读写出错" before
// "Input/output error". EPERM is what macOS gives for a folder its privacy protection keeps from
// the program: a permission the user can grant, so it reads as EACCES does.
const std::array<Known, 16> kKnown = {{
    {EACCES, "没有权限", kCheckPermissions},
    {EPERM, "没有权限", kCheckPermissions},
    {ENOENT, "文件或文件夹不存在", std::nullopt},
    {ENOTDIR, "路径中有一项不是文件夹", std::nullopt},
    {EISDIR, "是一个文件夹", std::nullopt},
    {EEXIST, "已存在", std::nullopt},
    {ENOSPC, "磁盘空间不足", kFreeDiskSpace},
    {EDQUOT, "超出磁盘配额", kFreeDiskSpace},
    {EROFS, "磁盘为只读", kCheckPermissions},
    {EBUSY, "正被占用", std::nullopt},
    {EIO, "读写出错", std::nullopt},
    {ELOOP, "符号链接层数过多", std::nullopt},
    {ENAMETOOLONG, "名称过长", std::nullopt},
    {EMFILE, "打开的文件过多", std::nullopt},
    {ENFILE, "打开的文件过多", std::nullopt},
    {EFBIG, "文件过大", std::nullopt},
}};

const Known* known(int error_number) {
    for (const Known& k : kKnown) {
        if (k.error_number == error_number) {
            return &k;
        }
    }
    return nullptr;
}

// The next steps a message can end with.
constexpr std::array<std::string_view, 2> kNextSteps = {kCheckPermissions, kFreeDiskSpace};

}  // namespace

std::string system_error(int error_number, std::string_view description) {
    const std::string number = "os error " + std::to_string(error_number);
    const Known* k = known(error_number);
    if (!k) {
        return std::string(description) + " (" + number + ")";
    }
    std::string out =
        std::string(k->meaning) + "（" + std::string(description) + ", " + number + "）";
    if (k->next_step) {
        out += "\n";
        out += *k->next_step;
    }
    return out;
}

std::string with_line(std::string_view message, std::string_view line) {
    for (const std::string_view step : kNextSteps) {
        if (line == step && message.find("\n" + std::string(step)) != std::string_view::npos) {
            return std::string(message);
        }
    }
    for (const std::string_view step : kNextSteps) {
        const std::string ending = "\n" + std::string(step);
        if (message.ends_with(ending)) {
            message.remove_suffix(ending.size());
            return std::string(message) + "\n" + std::string(line) + ending;
        }
    }
    return std::string(message) + "\n" + std::string(line);
}

}  // namespace words
