/*
 * Builds the one-line status text, where a known version outranks a missing application path.
 */
#include "base/records.hpp"

std::string SketchUpInstall::status_text() const {
    if (installed_version) {
        return "已安装 Korva " + *installed_version;
    }
    if (!app_path) {
        return "未安装 Korva（未找到 SketchUp 主程序，仅发现用户目录）";
    }
    return "未安装 Korva";
}
