/*
 * Writes a console line for the success or failure of a download or unpacking stage, using the
 * stage as a direct index into a table of texts.
 */
#include "framework/progress_lines.h"

#include <string>

#include "core/progress_record.h"
#include "platform/console.h"

namespace orvane {

void PrintProgressOutcome(int stage, int outcome, int value) {
    struct Lines {
        const char* success;
        const char* failure;
    };
    static constexpr Lines kLines[] = {
        {"安装程序下载成功\n", "安装程序下载失败:"},
        {"安装zip文件下载成功\n", "安装zip文件下载失败:"},
        {"安装zip文件解压成功\n", "安装zip文件解压失败:"},
    };
    // kLines is indexed by the stage itself, so the stage constants must match its row order.
    if (stage < kStageInstallerDownload || stage > kStageArchiveExtract) return;
    const Lines& lines = kLines[stage];
    if (outcome == kOutcomeSuccess) {
        platform::ConsoleWrite(lines.success);
    } else if (outcome == kOutcomeFailure) {
        // A failure also prints the value; outcomes other than success or failure print nothing.
        platform::ConsoleWrite(std::string(lines.failure) + std::to_string(value) + "\n");
    }
}

}  // namespace orvane
