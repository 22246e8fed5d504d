#include "ui/cui_ticket.h"

#include "account/membership.h"
#include "framework/bind_event.h"
#include "framework/fonts.h"
#include "platform/console.h"
#include "platform/text.h"

namespace orvane {

namespace {

constexpr int kHeaderFont = 10;  // 12-point regular
constexpr int kEditFont = 5;     // 10-point regular
constexpr int kEditRowHeight = 22;

// The code as the service expects it: at most the field's limit, never a
// character cut in half.
std::string CodeOf(std::u16string text) {
    if (text.size() > kTicketCodeLimit - 1) {
        text.resize(kTicketCodeLimit - 1);
        const char16_t last = text.back();
        if (last >= 0xD800 && last <= 0xDBFF) text.pop_back();
    }
    return platform::Utf16ToSystem(text);
}

}  // namespace

void CUi_Ticket::InitWindow() {
    header_ = XC_GetObjectByIDName(window_, "@ID_Text_ModalHeader");
    get_time_button_ =
        reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_Ticket_GetTime"));
    close_button_ = reinterpret_cast<HELE>(XC_GetObjectByIDName(window_, "@ID_Btn_TicketClose"));

    SetObjectText(header_, std::string_view("兑换券"), GetFont(kHeaderFont));
    if (get_time_button_ != nullptr) {
        SetObjectText(get_time_button_, std::string_view("领取时长"), GetFont(kHeaderFont));
        get_time_look_.Bind(get_time_button_, GetColor(ColorPalette::kOrange),
                            GetColor(ColorPalette::kWhite));
        XC_BIND(get_time_button_, XE_BNCLICK, 1, &CUi_Ticket::Ziruzod_OnBtnClick);
        // Enter in the field exchanges the code as the button does.
        SetDefaultButton(get_time_button_);
    }
    if (close_button_ != nullptr) {
        XC_BIND(close_button_, XE_BNCLICK, 1, &CUi_Ticket::Ziruzod_OnBtnClick);
    }
    code_edit_ = ControlManager::Instance().CreateEdit(
        window_, u"@ID_Edit_Ticket_TickNumber", GetFont(kEditFont), RGB(0x66, 0x66, 0x66),
        RGB(0xFF, 0xFF, 0xFF), RGB(0xFF, 0xFF, 0xFF), kEditRowHeight, u"请输入兑换券", false,
        false);
}

int CUi_Ticket::Ziruzod_OnBtnClick(HELE element, WPARAM, LPARAM, bool*) {
    if (element == nullptr) return 0;
    if (element == get_time_button_) {
        platform::ConsoleWrite("领取时长\n");
        const std::string code =
            code_edit_ != nullptr ? CodeOf(XRichEdit_GetTextW(code_edit_)) : std::string();
        // The window stays open: the answer arrives through the view.
        ExchangeCoupon(code);
    } else if (element == close_button_) {
        EndModal(-1);
    }
    return 0;
}

}  // namespace orvane
