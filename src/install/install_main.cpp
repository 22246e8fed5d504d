// orvane_install: installs the client on this computer, or removes it with
// --uninstall (its only option; anything else on the command line is
// ignored). It runs as root: started by a user, it runs itself again
// through pkexec.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/function_library.h"
#include "framework/xcgui/xcgui.h"
#include "install/cui_install.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace {

using namespace orvane;

std::atomic<install::CUi_Install*> g_window{nullptr};

// Signal thread: the window closes as Escape would close it.
void EndOnSignal(int) {
    install::CUi_Install* window = g_window.load();
    if (window == nullptr || !XC_CallOnUiThread([window] { window->Close(0); })) std::_Exit(0);
}

// A message box of its own: there is no window to own it.
void Tell(const char* text) {
    XC_SetProgramName("orvane_install");
    if (XInitXCGUI(nullptr)) XC_MessageBox(text, "orvane安装");
    XExitXCGUI();
}

// Replaces this process with the same program run as root; returns only
// when pkexec cannot be run.
int RunAsRoot(bool uninstall) {
    const char* home = std::getenv("HOME");
    std::vector<std::string> args;
    if (uninstall) args.push_back("--uninstall");
    const std::string program = platform::ProgramPath();
    const std::vector<std::string> command = platform::ElevationCommand(
        program, args, platform::CurrentEnvironment(), home != nullptr ? home : "");
    if (command.empty()) {
        std::fprintf(stderr, "orvane_install: %s: 路径中含有“=”，无法以管理员身份运行\n",
                     program.c_str());
        if (!uninstall) Tell("安装程序所在的路径中含有“=”，无法以管理员身份运行。请把它移到其他文件夹后再试。");
        return 1;
    }
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(platform::kPkexec, argv.data());
    const std::string reason = std::strerror(errno);
    std::fprintf(stderr, "orvane_install: %s: %s\n", platform::kPkexec, reason.c_str());
    if (uninstall) {
        std::fprintf(stderr, "orvane_install: 卸载需要管理员权限（sudo orvane_install --uninstall）\n");
    } else {
        Tell("安装需要管理员权限，但无法启动 pkexec。请以管理员身份运行安装程序。");
    }
    return 1;
}

int Uninstall() {
    const FunctionLibrary& library = FunctionLibrary::Instance();
    if (!library.loaded()) {
        std::fprintf(stderr, "orvane_install: %s\n", library.error().c_str());
        return 1;
    }
    std::u16string report;
    const int code = library.Uninstall(install::kProductDisplayName, &report);
    std::fputs(platform::Utf16ToUtf8(report).c_str(), code == 0 ? stdout : stderr);
    return code == 0 ? 0 : 1;
}

int RunWindow() {
    platform::IgnoreBrokenPipe();
    platform::WatchTerminationSignals(EndOnSignal);
    XC_SetProgramName("orvane_install");
    auto* window = new install::CUi_Install();
    g_window = window;
    window->Startup(install::kInstallLayout, install::kInstallTitle, nullptr, 1, 1,
                    install::kInstallInstanceName, 0);
    XRunXCGUI();
    g_window = nullptr;
    window->FrameExit();
    delete window;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool uninstall = argc == 2 && std::strcmp(argv[1], "--uninstall") == 0;
    if (geteuid() != 0) return RunAsRoot(uninstall);
    return uninstall ? Uninstall() : RunWindow();
}
