// The console lines that end a report of message 2026, by stage and
// outcome ("安装zip文件解压成功", "安装zip文件下载失败:%d", ...). Shared by the
// frame and the programs that handle the reports themselves.
#pragma once

namespace orvane {

// Nothing for an outcome that is still working or an unknown stage.
void PrintProgressOutcome(int stage, int outcome, int value);

}  // namespace orvane
