// orvane_check: brings the client's core up without a window and reports
// what it finds. Prints the machine identifier the service will see.
#include <cstdio>
#include <string>
#include <thread>

#include "account/login_proc.h"
#include "app/main_proc.h"
#include "core/deployment.h"
#include "core/event.h"
#include "core/function_library.h"
#include "core/log.h"
#include "core/posted_queue.h"
#include "core/settings.h"
#include "core/ticket_cipher.h"
#include "core/view_interface.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

using namespace orvane;

// A view for a program without windows: posted records go through a queue
// that main() drains; everything shown goes to the console.
class ConsoleView : public ViewInterface {
public:
    // main drains this queue with Pump, so posted records and events are handled on the main
    // thread.
    PostedQueue& queue() { return queue_; }

    // Log records and console records share one queue under different message ids; nothing is
    // handled until main calls Pump.
    void PostLog(std::unique_ptr<LogRecord> r) override { queue_.PostLog(kMsgLogPrint, std::move(r)); }
    void PostConsoleLog(std::unique_ptr<LogRecord> r) override {
        queue_.PostLog(kMsgUILogPrint, std::move(r));
    }
    void PostGlobalEvent(std::unique_ptr<Event_Zq> e) override { queue_.PostEvent(std::move(e)); }
    // Window actions have nothing to do without windows and are left empty.
    void CloseRegisterWindow() override {}
    void CloseResetWindow() override {}
    void CloseCouponWindow() override {}
    void CloseStartScreen() override {}
    void ShowCurrentDelay(int delay_ms) override { Say("delay " + std::to_string(delay_ms) + " ms"); }
    void ShowUserGames() override {}
    void ShowHotGames() override {}
    void StartRegisterSmsCountdown() override {}
    void CloseMainWindow() override {}
    void ShowSignIn() override {}
    void CloseSignInWindow() override {}
    void ShowAccelerationResult(int) override {}
    void UpdateNodeDelay(int, int) override {}
    void OpenPurchase(int) override {}
    void ShowVerificationPicture(const unsigned char*, std::size_t, int) override {}
    void FillNodeTable(const std::string&) override {}
    void UpdateGameEntry(int, int, const std::u16string&, int) override {}
    void ShowBanners() override {}
    void OpenWebView(std::u16string, int) override {}
    void ShowTraffic(std::string text) override { Say("traffic " + text); }
    void ShowAccountState(int, std::string text) override { Say(text); }
    // No dialog is shown, so every message just goes to the console and -1 comes back as the
    // answer.
    int ShowMessage(std::u16string text, int, int) override {
        Say(platform::Utf16ToUtf8(text));
        return -1;
    }
    void StopResetSmsCountdown(int) override {}
    void StartUpdater(const std::string&) override {}

private:
    static void Say(const std::string& text) { platform::ConsoleWrite(text + "\n"); }
    PostedQueue queue_;
};

// The label is left-aligned in 22 columns so the values line up.
void Line(const char* label, const std::string& value) {
    std::printf("%-22s %s\n", label, value.c_str());
}

}  // namespace

int main() {
    // Unbuffered so each line appears at once, even if a later step stops the program.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ConsoleView view;
    // Installed before any core code runs so its posts land here; cleared again before view goes
    // out of scope.
    SetView(&view);

    const std::string folder = platform::ProgramFolder();
    Line("program folder:", folder);

    DeploymentSettings deployment;
    std::string error;
    // Without usable deployment settings the check stops with exit 1 before settings or logs are
    // touched.
    if (!LoadDeploymentSettings(platform::JoinPath(folder, kDeploymentFileName), deployment, error)) {
        Line("deployment settings:", "not usable: " + error);
        return 1;
    }
    Line("deployment settings:", "ok");

    SetLogFolder(folder);
    Settings& settings = Settings::Instance();
    settings.LoadSettings(folder);
    Line("settings file:", platform::JoinPath(folder, kSettingsFileName));
    Line("remembered account:", settings.username().empty() ? "(none)" : settings.username());
    Line("edition:", settings.oem().id.empty() ? "(standard)" : settings.oem().id);

    // Round trip through the cipher the service envelope uses.
    const std::string probe = "{\"check\":\"加速\"}";
    // Enciphering and then deciphering must give back the probe exactly, non-ASCII UTF-8
    // characters included.
    bool cipher_ok = TicketCipher::Instance().Decipher(TicketCipher::Instance().Encipher(probe)) == probe;
    Line("cipher:", cipher_ok ? "ok" : "FAILED");

    FunctionLibrary& library = FunctionLibrary::Instance();
    // Decode works in place on enciphered text; it passes only when the text turns back into the
    // probe.
    std::string oem_like = TicketCipher::Instance().Encipher(probe);
    library.Decode(oem_like);
    Line("function library:", !library.loaded() ? "not loaded: " + library.error()
                              : oem_like == probe ? "ok"
                                                  : "FAILED");

    // An event from a worker thread reaches its handler on this thread.
    LoginProc login;
    MainProc main_proc;
    login.RegisterHandlers();
    main_proc.RegisterHandlers();
    // The event is posted from another thread and that thread is joined; its handler runs only
    // when Pump is called here.
    std::thread([] { PostEvent(EventId::kTunnelDelay, 12); }).join();
    view.queue().Pump();

    LogToFile("orvane_check: core started");
    LogFormatToFile("orvane_check: %d handlers registered", static_cast<int>(
        login.registered().size() + main_proc.registered().size()));
    // Pumps again so records posted since the first Pump are handled before the report goes on.
    view.queue().Pump();
    Line("log file:", platform::JoinPath(folder, "client.log"));

    std::printf("\nsystem description:\n%s\n", settings.system_description().c_str());
    Line("machine identifier:", settings.machine_id());

    bool saved = settings.SaveSettings(folder);
    Line("settings saved:", saved ? "yes" : "NO");
    SetView(nullptr);
    // Exit 0 needs the cipher round trip, the saved settings and a loaded function library.
    return cipher_ok && saved && library.loaded() ? 0 : 1;
}
