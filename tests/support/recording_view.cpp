/*
 * Implements the recording view. Each slot call becomes one text line such as
 * "UpdateNodeDelay(25,3)" and is appended under a single mutex. Posted logs and events go into the
 * posted queue instead, for the test to pump. ShowMessage also keeps its text in UTF-8 and hands
 * out queued answers front first. The constructor installs the object as the process-wide view.
 * Every accessor returns a copy taken under the lock, so a test can read while other threads are
 * still reporting.
 */
#include "support/recording_view.h"

#include "platform/text.h"

namespace orvane::test {

namespace {
std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }
}  // namespace

RecordingView::RecordingView() { SetView(this); }

RecordingView::~RecordingView() {
    // The global view is cleared only while it still points here, so a RecordingView installed
    // later is left in place. Closing the queue afterwards makes any late posts get dropped.
    if (View() == this) SetView(nullptr);
    queue_.Close();
}

std::vector<std::string> RecordingView::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingView::CallsOf(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& call : calls_) {
        // This matches only calls that start with the prefix: a call shorter than the prefix
        // compares unequal. An empty prefix matches every call.
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
}

void RecordingView::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    // The shown messages and the answers not yet given are forgotten together with the calls, so a
    // test can reuse the view from a clean state.
    messages_.clear();
    answers_.clear();
}

void RecordingView::QueueAnswers(std::vector<int> answers) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

std::vector<std::string> RecordingView::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<unsigned char> RecordingView::LastPicture() const {
    std::lock_guard lock(mutex_);
    return picture_;
}

void RecordingView::Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void RecordingView::PostLog(std::unique_ptr<LogRecord> record) {
    // The two log posts differ only in the message kind given to the queue. Nothing is recorded as
    // a call until the test pumps.
    queue_.PostLog(kMsgLogPrint, std::move(record));
}

void RecordingView::PostConsoleLog(std::unique_ptr<LogRecord> record) {
    queue_.PostLog(kMsgUILogPrint, std::move(record));
}

void RecordingView::PostGlobalEvent(std::unique_ptr<Event_Zq> event) {
    queue_.PostEvent(std::move(event));
}

void RecordingView::CloseRegisterWindow() { Record("CloseRegisterWindow()"); }
void RecordingView::CloseResetWindow() { Record("CloseResetWindow()"); }
void RecordingView::CloseCouponWindow() { Record("CloseCouponWindow()"); }
void RecordingView::CloseStartScreen() { Record("CloseStartScreen()"); }
void RecordingView::ShowCurrentDelay(int delay_ms) {
    Record("ShowCurrentDelay(" + std::to_string(delay_ms) + ")");
}
void RecordingView::ShowUserGames() { Record("ShowUserGames()"); }
void RecordingView::ShowHotGames() { Record("ShowHotGames()"); }
void RecordingView::StartRegisterSmsCountdown() { Record("StartRegisterSmsCountdown()"); }
void RecordingView::CloseMainWindow() { Record("CloseMainWindow()"); }
void RecordingView::ShowSignIn() { Record("ShowSignIn()"); }
void RecordingView::CloseSignInWindow() { Record("CloseSignInWindow()"); }
void RecordingView::ShowAccelerationResult(int succeeded) {
    Record("ShowAccelerationResult(" + std::to_string(succeeded) + ")");
}
void RecordingView::UpdateNodeDelay(int delay_ms, int node_id) {
    Record("UpdateNodeDelay(" + std::to_string(delay_ms) + "," + std::to_string(node_id) + ")");
}
void RecordingView::OpenPurchase(int how) { Record("OpenPurchase(" + std::to_string(how) + ")"); }
void RecordingView::ShowVerificationPicture(const unsigned char* bytes, std::size_t count,
                                            int target) {
    {
        std::lock_guard lock(mutex_);
        // The bytes are copied in their own locked block because Record locks the same mutex
        // again. Only the count reaches the call text; for example, 3 bytes for target 1 give
        // "ShowVerificationPicture(3,1)".
        picture_.assign(bytes, bytes + count);
    }
    Record("ShowVerificationPicture(" + std::to_string(count) + "," + std::to_string(target) +
           ")");
}
void RecordingView::FillNodeTable(const std::string& node_list_json) {
    Record("FillNodeTable(" + node_list_json + ")");
}
void RecordingView::UpdateGameEntry(int game_id, int area_id, const std::u16string& picture_file,
                                    int picture_kind) {
    // The UTF-16 picture path is converted to UTF-8 so that tests can compare the call with plain
    // string literals.
    Record("UpdateGameEntry(" + std::to_string(game_id) + "," + std::to_string(area_id) + "," +
           Utf8(picture_file) + "," + std::to_string(picture_kind) + ")");
}
void RecordingView::ShowBanners() { Record("ShowBanners()"); }
void RecordingView::OpenWebView(std::u16string address, int target) {
    Record("OpenWebView(" + Utf8(address) + "," + std::to_string(target) + ")");
}
void RecordingView::ShowTraffic(std::string sent, std::string received) {
    Record("ShowTraffic(" + sent + "," + received + ")");
}
void RecordingView::ShowAccountState(int kind, std::string text) {
    Record("ShowAccountState(" + std::to_string(kind) + "," + text + ")");
}
int RecordingView::ShowMessage(std::u16string text, int buttons, int icon) {
    // An answer of -1 is returned when nothing was queued, for example after ClearCalls or once
    // the queued answers run out.
    int answer = -1;
    {
        std::lock_guard lock(mutex_);
        // The text and the answer are taken in one locked step, so the messages and the answers
        // stay paired in order. Record then locks again to append the call line.
        messages_.push_back(Utf8(text));
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
    }
    Record("ShowMessage(" + Utf8(text) + "," + std::to_string(buttons) + "," +
           std::to_string(icon) + ")");
    return answer;
}
void RecordingView::StopResetSmsCountdown(int flag) {
    Record("StopResetSmsCountdown(" + std::to_string(flag) + ")");
}
void RecordingView::StartUpdater(const std::string& update_description) {
    Record("StartUpdater(" + update_description + ")");
}

}  // namespace orvane::test
