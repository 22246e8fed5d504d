#include "framework/single_instance.h"

#include <memory>

#include "framework/xcgui/xcgui.h"
#include "platform/console.h"
#include "platform/single_instance.h"

namespace orvane {

namespace {

std::string& Folder() {
    static auto* folder = new std::string();
    return *folder;
}

// Held for the life of the process, like the named object it stands for.
std::unique_ptr<platform::SingleInstance>& Held() {
    static auto* held = new std::unique_ptr<platform::SingleInstance>();
    return *held;
}

// A later start asked while this one had no window yet (user-interface
// thread only).
bool& RaiseAsked() {
    static bool asked = false;
    return asked;
}

void Raise(HWINDOW window) {
    XWnd_ShowWindow(window, SW_RESTORE);
    XWnd_SetForeground(window);
}

// Listener thread: finds the window that carries the instance property and
// brings it forward, on the user-interface thread; without one yet, it
// comes forward when it is made.
bool RaiseWindowWithProperty(const std::string& instance_name) {
    bool found = false;
    XC_CallOnUiThread([&] {
        HWINDOW window = XC_FindWindowWithProp(instance_name);
        if (window == nullptr) {
            RaiseAsked() = true;
            return;
        }
        Raise(window);
        found = true;
    });
    return found;
}

}  // namespace

bool CheckSingleInstance(const std::string& instance_name) {
    std::unique_ptr<platform::SingleInstance> instance;
    std::string error;
    switch (platform::SingleInstance::Acquire(instance_name, instance, error, Folder())) {
        case platform::SingleInstance::Result::kFirst:
            instance->Listen([instance_name] { return RaiseWindowWithProperty(instance_name); });
            Held() = std::move(instance);
            return true;
        case platform::SingleInstance::Result::kAlreadyRunning:
            // The name is held by a live process (the kernel drops the lock
            // of a dead one): even while it is still on its start screen,
            // two clients would race for the same tunnels and ports.
            platform::AskRunningInstanceToRaise(instance_name, Folder());
            return false;
        case platform::SingleInstance::Result::kError:
            platform::ConsoleWrite(error + "\n");
            XInitXCGUI();
            XC_MessageBox("创建信标对象失败，程序退出！", "");
            return false;
    }
    return false;
}

void RaiseIfAskedBeforeTheWindow(const std::string& instance_name) {
    if (!RaiseAsked()) return;
    RaiseAsked() = false;
    if (HWINDOW window = XC_FindWindowWithProp(instance_name)) Raise(window);
}

void SetSingleInstanceFolderForTesting(const std::string& folder) {
    RaiseAsked() = false;
    Held().reset();
    Folder() = folder;
}

}  // namespace orvane
