// Combo boxes: a text part showing the chosen row and a drop-down list box
// in a top-level window of its own, placed under the combo.
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

#include "framework/xcgui/list_internal.h"

namespace orvane::xc {

// While the drop-down is open: Escape or a press anywhere outside it closes
// it; it keeps its list box filling it.
class ComboBoxWidget::DropWatcher : public QObject {
  public:
    explicit DropWatcher(ComboBoxWidget* combo) : combo_(combo) {}

  protected:
    // Runs as an application-wide filter, installed by Popup and removed by CloseDrop. It consumes
    // only Escape; all other events go on to their receivers.
    bool eventFilter(QObject* watched, QEvent* event) override {
        WindowWidget* drop = combo_->drop.data();
        // drop is a guarded pointer that becomes null once the window object is gone, and a closed
        // window is treated the same way.
        if (drop == nullptr || drop->closed()) return false;
        switch (event->type()) {
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    combo_->CloseDrop();
                    return true;
                }
                break;
            case QEvent::MouseButtonPress: {
                // Presses inside the drop window pass untouched so the list box can take the
                // choice.
                if (!watched->isWidgetType()) break;
                auto* widget = static_cast<QWidget*>(watched);
                if (widget->window() == drop) break;
                // A press on the combo itself sets swallow_click, so the click that follows does
                // not reopen the list it just closed.
                combo_->swallow_click = widget == combo_ || combo_->isAncestorOf(widget);
                combo_->CloseDrop();
                break;
            }
            case QEvent::Resize:
                // Keeps the list box covering the window body whenever the drop window is resized.
                if (watched == drop && combo_->drop_box != nullptr) {
                    combo_->drop_box->setGeometry(drop->Body());
                }
                break;
            default:
                break;
        }
        return false;
    }

  private:
    // The owning combo, which deletes this watcher in its destructor.
    ComboBoxWidget* combo_;
};

ComboBoxWidget::ComboBoxWidget(QWidget* parent)
    : FamilyWidget(XC_COMBOBOX, parent), watcher_(new DropWatcher(this)) {
    align_ = XC_TEXT_ALIGN_LEFT | XC_TEXT_ALIGN_VCENTER;
}

ComboBoxWidget::~ComboBoxWidget() {
    // The drop is closed, which removes the application filter, before the watcher is deleted. The
    // combo's hold on its adapter is released last, and that deletes the adapter if this was its
    // last view.
    CloseDrop();
    delete watcher_;
    DropAdapter(table);
}

// The new adapter is held before the old one is dropped. Any call, even with the same adapter,
// clears the selection and refreshes the editor text.
void ComboBoxWidget::SetAdapter(TableAdapter* next) {
    if (next != table) {
        HoldAdapter(next);
        DropAdapter(table);
        table = next;
    }
    sel = -1;
    if (edit_ != nullptr) edit_->SetText(ShownText());
    update();
}

// Shows the chosen row's cell in the bound column. The header text is used when no row is chosen
// or that row lacks the column.
QString ComboBoxWidget::ShownText() const {
    const Cell* cell = table != nullptr ? table->At(sel, bind_name) : nullptr;
    if (sel >= 0 && cell != nullptr) return Q(cell->text);
    return header_text;
}

// For a 120x30 combo the arrow square is 30 wide; for a 60x30 combo it is 20 wide.
QRect ComboBoxWidget::TextArea() const {
    // The arrow takes a square at the right.
    return rect().marginsRemoved(borders).adjusted(0, 0, -std::min(height(), width() / 3), 0);
}

bool ComboBoxWidget::Choose(int row, bool notify) {
    // Accepts -1, which clears the selection even with no adapter, or an existing row. With 3
    // rows, 3 is rejected.
    if (row < -1 || (row >= 0 && (table == nullptr || row >= static_cast<int>(table->rows.size()))))
        return false;
    sel = row;
    if (edit_ != nullptr) edit_->SetText(ShownText());
    update();
    if (!notify) return true;
    QPointer<ComboBoxWidget> self(this);
    bool handled = false;
    DispatchElement(id(), XE_COMBOBOX_SELECT, static_cast<XcArg>(id()), row, 0, &handled);
    // The first event's handler may destroy the combo; the guard stops the second dispatch from
    // touching a deleted object.
    if (self.isNull()) return true;
    handled = false;
    DispatchElement(id(), XE_COMBOBOX_SELECT_END, static_cast<XcArg>(id()), row, 0, &handled);
    return true;
}

void ComboBoxWidget::Popup() {
    // Does nothing while a drop window is already open.
    if (drop != nullptr && !drop->closed()) return;
    WindowWidget* owner = OwnerWindow();
    const QPoint at = mapToGlobal(QPoint(0, height()));
    const int rows = table != nullptr ? static_cast<int>(table->rows.size()) : 0;
    // A drop height of 0 means automatic: 0 rows give 27, 3 rows give 77, and 10 rows give 252,
    // which is capped at 200.
    const int height = drop_h > 0 ? drop_h : std::clamp(rows * 25 + 2, 27, 200);
    HWINDOW handle = XWnd_Create(at.x(), at.y(), width(), height, "",
                                 owner != nullptr ? owner->native() : nullptr,
                                 XC_WINDOW_STYLE_TOOL | XC_WINDOW_STYLE_TOPMOST);
    WindowWidget* window = WindowOf(handle);
    if (window == nullptr) return;
    window->drag_window = false;
    auto* box = new ListWidget(XC_LISTBOX, window);
    box->setGeometry(window->Body());
    box->bind_name = bind_name;
    // A template that fails to load is only reported, and the popup still opens.
    if (!template_file.empty() && !box->LoadTemplate(template_file)) Diagnose(XC_GetLastError());
    box->SetAdapter(table);
    // Mirrors the current selection without sending events.
    if (sel >= 0) box->Select(0, sel, false);
    QPointer<ComboBoxWidget> self(this);
    // Picking a row selects it with events, then closes the drop only if those handlers left the
    // combo alive.
    box->on_choose = [self](int row) {
        if (self.isNull()) return;
        self->Choose(row, true);
        if (!self.isNull()) self->CloseDrop();
    };
    // The state and filter are set before the popup event, so its handler can reach the window and
    // list box through the getters.
    drop = window;
    drop_box = box;
    qApp->installEventFilter(watcher_);
    bool handled = false;
    DispatchElement(id(), XE_COMBOBOX_POPUP_LIST, static_cast<XcArg>(id()),
                    reinterpret_cast<XcArg>(handle), reinterpret_cast<XcArg>(HandleOf<HELE>(box)),
                    &handled);
    // The handler may destroy the combo or close the drop; the window is shown only if both
    // survive.
    if (self.isNull() || drop == nullptr || drop->closed()) return;
    drop_box->setGeometry(drop->Body());
    drop->show();
}

void ComboBoxWidget::CloseDrop() {
    // Fields are cleared before Close so that events raised while closing see no open drop. With
    // nothing open, this only removes the filter and repaints.
    qApp->removeEventFilter(watcher_);
    WindowWidget* window = drop.data();
    drop = nullptr;
    drop_box = nullptr;
    if (window != nullptr && !window->closed()) window->Close();
    update();
}

void ComboBoxWidget::SetEditable(bool on) {
    editable = on;
    // The editor sits over the text area, transparent and borderless, and takes the shown text and
    // the current read-only flag.
    if (on && edit_ == nullptr) {
        edit_ = new RichEditWidget(this);
        edit_->bk_transparent = true;
        edit_->draw_border = false;
        edit_->setGeometry(TextArea());
        edit_->SetText(ShownText());
        edit_->SetReadOnly(read_only);
        edit_->show();
    } else if (!on && edit_ != nullptr) {
        // Without an editor, PaintContent draws the shown text itself.
        DiscardWidget(edit_);
        edit_ = nullptr;
    }
}

void ComboBoxWidget::SetReadOnly(bool on) {
    // The flag is kept so an editor created later by SetEditable starts read-only too.
    read_only = on;
    if (edit_ != nullptr) edit_->SetReadOnly(on);
}

void ComboBoxWidget::PaintDefaultLook(QPainter& painter) {
    painter.fillRect(rect(), isEnabled() ? Qt::white : QColor(240, 240, 240));
    if (draw_border) {
        painter.setPen(QColor(173, 173, 173));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void ComboBoxWidget::PaintContent(QPainter& painter) {
    const QRect text = TextArea();
    // With an editor, it is kept on TextArea, so border or size changes reach it at the next
    // paint.
    if (edit_ == nullptr) {
        painter.setFont(EffectiveFont());
        painter.setPen(text_color_);
        const int flags =
            QtAlignOf(align_) | ((align_ & XC_TEXT_ALIGN_WRAP) ? Qt::TextWordWrap : 0);
        painter.drawText(text, flags, ShownText());
    } else if (edit_->geometry() != text) {
        edit_->setGeometry(text);
    }
    // The drop-down arrow.
    const int side = std::min(height(), width() / 3);
    const QPointF c(width() - side / 2.0, height() / 2.0);
    // The triangle is centred in the arrow square. For a side of 30, the centre is 15 from the
    // right edge and s is 5, giving a triangle 10 wide and 5 tall.
    const qreal s = std::max(2.0, side / 6.0);
    QPolygonF arrow;
    arrow << QPointF(c.x() - s, c.y() - s / 2) << QPointF(c.x() + s, c.y() - s / 2)
          << QPointF(c.x(), c.y() + s / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(96, 96, 96));
    painter.drawPolygon(arrow);
}

void ComboBoxWidget::OnClicked() {
    if (swallow_click) {
        // The press that closed the drop-down does not open it again.
        swallow_click = false;
        return;
    }
    // Otherwise a click toggles the drop-down.
    if (drop != nullptr && !drop->closed()) {
        CloseDrop();
    } else {
        Popup();
    }
}

}  // namespace orvane::xc

using namespace orvane::xc;

namespace {

ComboBoxWidget* Combo(HELE handle) { return Find<ComboBoxWidget>(handle); }

}  // namespace

HELE XComboBox_Create(int x, int y, int width, int height, HXCGUI parent) {
    LayoutObj* layout = nullptr;
    // The parent may resolve to a widget or a layout; creation fails only when it is neither.
    QWidget* host = ItemWidget::ParentWidgetOf(parent, &layout);
    if (host == nullptr && layout == nullptr) return nullptr;
    auto* combo = new ComboBoxWidget(host);
    // Negative sizes are clamped to 0.
    combo->setGeometry(x, y, std::max(0, width), std::max(0, height));
    combo->Place(layout);
    return HandleOf<HELE>(combo);
}

bool XComboBox_SetItemTemplateXML(HELE combo, std::string_view file) {
    ComboBoxWidget* widget = Combo(combo);
    if (widget == nullptr) return false;
    // Checked now; each drop-down loads it when it opens.
    std::string error;
    if (LoadItemTemplate(std::string(file), &error) == nullptr) {
        SetLastError(error);
        return false;
    }
    // The path is stored only after it parses, so a failed call keeps the previous template.
    widget->template_file = std::string(file);
    return true;
}

HXCGUI XComboBox_CreateAdapter(HELE combo) {
    ComboBoxWidget* widget = Combo(combo);
    if (widget == nullptr) return nullptr;
    // SetAdapter holds the new table, so it lives while the combo stays bound to it, and any
    // previous adapter is released.
    auto* table = new TableAdapter();
    widget->SetAdapter(table);
    return HandleOf<HXCGUI>(table);
}

bool XComboBox_BindAdapter(HELE combo, HXCGUI table) {
    ComboBoxWidget* widget = Combo(combo);
    auto* object = Find<TableAdapter>(table);
    // Both handles must resolve. Binding resets the selection to none.
    if (widget == nullptr || object == nullptr) return false;
    widget->SetAdapter(object);
    return true;
}

HXCGUI XComboBox_GetAdapter(HELE combo) {
    ComboBoxWidget* widget = Combo(combo);
    return widget != nullptr ? HandleOf<HXCGUI>(widget->table) : nullptr;
}

void XComboBox_SetBindName(HELE combo, std::string_view name) {
    if (ComboBoxWidget* widget = Combo(combo)) {
        // Repainting shows the new column, and an open list box keeps the name it copied when it
        // opened.
        widget->bind_name = std::string(name);
        widget->update();
    }
}

void XComboBox_SetHeaderText(HELE combo, std::string_view text) {
    if (ComboBoxWidget* widget = Combo(combo)) {
        widget->header_text = Q(text);
        widget->update();
    }
}

bool XComboBox_SetSelItem(HELE combo, int row) {
    ComboBoxWidget* widget = Combo(combo);
    // Selects without sending select events.
    return widget != nullptr && widget->Choose(row, false);
}

int XComboBox_GetSelItem(HELE combo) {
    ComboBoxWidget* widget = Combo(combo);
    // Returns -1 for a bad handle as well as for no selection.
    return widget != nullptr ? widget->sel : -1;
}

void XComboBox_EnableEdit(HELE combo, bool enable) {
    if (ComboBoxWidget* widget = Combo(combo)) widget->SetEditable(enable);
}

void XComboBox_EnableReadOnly(HELE combo, bool enable) {
    if (ComboBoxWidget* widget = Combo(combo)) widget->SetReadOnly(enable);
}

void XComboBox_SetBorderSize(HELE combo, int left, int top, int right, int bottom) {
    if (ComboBoxWidget* widget = Combo(combo)) {
        // Borders shrink TextArea, and an editor follows at the next paint.
        widget->borders = QMargins(left, top, right, bottom);
        widget->update();
    }
}

void XComboBox_SetDropHeight(HELE combo, int height) {
    // Negative heights become 0, which selects the automatic height in Popup.
    if (ComboBoxWidget* widget = Combo(combo)) widget->drop_h = std::max(0, height);
}

void XComboBox_PopupDropList(HELE combo) {
    if (ComboBoxWidget* widget = Combo(combo)) widget->Popup();
}

void XComboBox_CloseDropList(HELE combo) {
    if (ComboBoxWidget* widget = Combo(combo)) widget->CloseDrop();
}

bool XComboBox_IsDropListShown(HELE combo) {
    ComboBoxWidget* widget = Combo(combo);
    // A window that exists but is closed counts as not shown.
    return widget != nullptr && widget->drop != nullptr && !widget->drop->closed();
}

HWINDOW XComboBox_GetDropWindow(HELE combo) {
    ComboBoxWidget* widget = Combo(combo);
    if (widget == nullptr || widget->drop == nullptr || widget->drop->closed()) return nullptr;
    return HandleOf<HWINDOW>(widget->drop.data());
}

HELE XComboBox_GetDropListBox(HELE combo) {
    ComboBoxWidget* widget = Combo(combo);
    // A non-null drop window also proves the widget resolved and the drop is open.
    if (XComboBox_GetDropWindow(combo) == nullptr || widget->drop_box == nullptr) return nullptr;
    return HandleOf<HELE>(widget->drop_box.data());
}
