// A view that records every slot call instead of drawing, and carries posted
// records through a queue that the test drains on its own thread, as the
// main window's message loop would.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/posted_queue.h"
#include "core/view_interface.h"

namespace orvane::test {

class RecordingView : public ViewInterface {
public:
    // Installs itself as the process-wide view; the destructor removes it.
    RecordingView();
    ~RecordingView() override;

    // Runs the handlers of everything posted so far (OnGlobalEvent,
    // OnLogPrint, OnUILogPrint) on the calling thread.
    std::size_t Pump() { return queue_.Pump(); }
    std::size_t WaitAndPump(std::chrono::milliseconds timeout) {
        return queue_.WaitAndPump(timeout);
    }
    std::size_t Pending() const { return queue_.size(); }
    // The window is gone: later posts are dropped.
    void CloseWindow() { queue_.Close(); }

    // Calls of the non-posting slots, e.g. "ShowCurrentDelay(25)", in order.
    std::vector<std::string> Calls() const;
    // Calls whose text starts with the prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
    // Forgets the calls, the messages shown and the answers not given yet.
    void ClearCalls();

    // Answers ShowMessage gives, in order; -1 (closed) once they run out.
    void QueueAnswers(std::vector<int> answers);
    // Texts shown by ShowMessage, in UTF-8.
    std::vector<std::string> Messages() const;
    // Picture bytes passed to ShowVerificationPicture.
    std::vector<unsigned char> LastPicture() const;

    void PostLog(std::unique_ptr<LogRecord> record) override;
    void PostConsoleLog(std::unique_ptr<LogRecord> record) override;
    void PostGlobalEvent(std::unique_ptr<Event_Zq> event) override;
    void CloseRegisterWindow() override;
    void CloseResetWindow() override;
    void CloseCouponWindow() override;
    void CloseStartScreen() override;
    void ShowCurrentDelay(int delay_ms) override;
    void ShowUserGames() override;
    void ShowHotGames() override;
    void StartRegisterSmsCountdown() override;
    void CloseMainWindow() override;
    void ShowSignIn() override;
    void CloseSignInWindow() override;
    void ShowAccelerationResult(int succeeded) override;
    void UpdateNodeDelay(int delay_ms, int node_id) override;
    void OpenPurchase(int how) override;
    void ShowVerificationPicture(const unsigned char* bytes, std::size_t count,
                                 int target) override;
    void FillNodeTable(const std::string& node_list_json) override;
    void UpdateGameEntry(int game_id, int area_id, const std::u16string& picture_file,
                         int picture_kind) override;
    void ShowBanners() override;
    void OpenWebView(std::u16string address, int target) override;
    void ShowTraffic(std::string sent, std::string received) override;
    void ShowAccountState(int kind, std::string text) override;
    int ShowMessage(std::u16string text, int buttons, int icon) override;
    void StopResetSmsCountdown(int flag) override;
    void StartUpdater(const std::string& update_description) override;

private:
    void Record(std::string call);

    PostedQueue queue_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::deque<int> answers_;
    std::vector<std::string> messages_;
    std::vector<unsigned char> picture_;
};

}  // namespace orvane::test
