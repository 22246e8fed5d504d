// The toolkit's widgets on the accessibility bus: roles, names (the set name
// or the visible text), descriptions (the element's ID name) and the press
// action, so assistive tools and the journey tests can find and drive them.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QVariant>

#include <mutex>
#include <unordered_set>
#include <vector>

#include "framework/xcgui/internal.h"
#include "framework/xcgui/menu_internal.h"

namespace orvane::xc {
namespace {

constexpr const char* kNameProperty = "xc_accessible_name";

QString SetNameOf(const QWidget* widget) { return widget->property(kNameProperty).toString(); }

QString EditorPlaceholder(const RichEditWidget* edit) {
    QWidget* editor = edit->editor();
    if (auto* line = dynamic_cast<QLineEdit*>(editor)) return line->placeholderText();
    if (auto* multi = dynamic_cast<QPlainTextEdit*>(editor)) return multi->placeholderText();
    return {};
}

QString NameOf(const QWidget* widget) {
    const QString set = SetNameOf(widget);
    if (!set.isEmpty()) return set;
    if (auto* window = dynamic_cast<const WindowWidget*>(widget)) return Q(window->title);
    // An edit's content is its value, not its name: the hint text names it.
    if (auto* edit = dynamic_cast<const RichEditWidget*>(widget)) return EditorPlaceholder(edit);
    if (auto* item = dynamic_cast<const ItemWidget*>(widget)) return item->text();
    if (auto* row = dynamic_cast<const MenuRowWidget*>(widget)) return row->label();
    return {};
}

QString DescriptionOf(const QWidget* widget) {
    if (auto* item = dynamic_cast<const ItemWidget*>(widget)) return Q(item->id_name);
    if (auto* window = dynamic_cast<const WindowWidget*>(widget)) {
        return Q(XC_GetIDName(HandleOf<HXCGUI>(window)));
    }
    if (auto* row = dynamic_cast<const MenuRowWidget*>(widget)) {
        return QString::number(row->item_id());
    }
    return {};
}

// A real click in the middle of the widget, from the event loop: a handler
// that opens a modal window must not hold up the tool that pressed.
void ClickLater(QWidget* widget) {
    QMetaObject::invokeMethod(
        widget,
        [target = QPointer<QWidget>(widget)] {
            if (target.isNull() || !target->isEnabled()) return;
            const QPointF local = QRectF(target->rect()).center();
            const QPointF global = target->mapToGlobal(local);
            QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &press);
            if (target.isNull()) return;
            QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &release);
        },
        Qt::QueuedConnection);
}

class ItemAccessible : public QAccessibleWidget {
  public:
    ItemAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return NameOf(widget());
            case QAccessible::Description:
                return DescriptionOf(widget());
            default:
                return QAccessibleWidget::text(t);
        }
    }
};

// A rich edit is a box around its editor; the editor carries the name and
// description so the field found by its ID is the one that takes text.
class EditBoxAccessible : public QAccessibleWidget {
  public:
    explicit EditBoxAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Grouping) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name || t == QAccessible::Description) return {};
        return QAccessibleWidget::text(t);
    }
};

class PressableAccessible : public ItemAccessible {
  public:
    using ItemAccessible::ItemAccessible;

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            Press();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

  protected:
    virtual void Press() { ClickLater(widget()); }
};

class ButtonAccessible : public PressableAccessible {
  public:
    explicit ButtonAccessible(ButtonWidget* button)
        : PressableAccessible(button, QAccessible::Button) {}

    ButtonWidget* button() const { return static_cast<ButtonWidget*>(widget()); }

    // The kind may change after the interface was made.
    QAccessible::Role role() const override {
        switch (button()->kind) {
            case XC_BUTTON_CHECK:
                return QAccessible::CheckBox;
            case XC_BUTTON_RADIO:
                return QAccessible::RadioButton;
            default:
                return QAccessible::PushButton;
        }
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->kind != XC_BUTTON_NORMAL) {
            state.checkable = true;
            state.checked = button()->checked;
        }
        return state;
    }
};

class MenuRowAccessible : public PressableAccessible {
  public:
    explicit MenuRowAccessible(MenuRowWidget* row)
        : PressableAccessible(row, QAccessible::MenuItem) {}

  protected:
    void Press() override { static_cast<MenuRowWidget*>(widget())->Press(); }
};

class WindowAccessible : public ItemAccessible {
  public:
    explicit WindowAccessible(WindowWidget* window)
        : ItemAccessible(window, IsMenuWindow(window) ? QAccessible::PopupMenu
                                 : window->main       ? QAccessible::Window
                                                      : QAccessible::Dialog) {}

    // Qt leaves pop-ups out of the application's windows: an open menu is
    // listed after its owner's own children, so tools can walk to its rows.
    int childCount() const override {
        return QAccessibleWidget::childCount() + static_cast<int>(OpenMenus().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index < own) return QAccessibleWidget::child(index);
        const std::vector<QWidget*> menus = OpenMenus();
        const auto at = static_cast<std::size_t>(index - own);
        return at < menus.size() ? QAccessible::queryAccessibleInterface(menus[at]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int own = QAccessibleWidget::indexOfChild(child);
        if (own >= 0 || child == nullptr) return own;
        const std::vector<QWidget*> menus = OpenMenus();
        for (std::size_t i = 0; i < menus.size(); ++i) {
            if (menus[i] == child->object()) {
                return QAccessibleWidget::childCount() + static_cast<int>(i);
            }
        }
        return -1;
    }

  private:
    std::vector<QWidget*> OpenMenus() const {
        std::vector<QWidget*> menus;
        for (QObject* object : widget()->children()) {
            auto* menu = dynamic_cast<WindowWidget*>(object);
            if (menu != nullptr && IsMenuWindow(menu) && !menu->closed() && menu->isVisible()) {
                menus.push_back(menu);
            }
        }
        return menus;
    }
};

std::mutex toolkit_widgets_mutex;
std::unordered_set<const QObject*>& ToolkitWidgets() {
    static std::unordered_set<const QObject*> widgets;
    return widgets;
}

bool IsToolkitWidget(const QObject* object) {
    std::lock_guard lock(toolkit_widgets_mutex);
    return ToolkitWidgets().count(object) != 0;
}

QAccessibleInterface* Factory(const QString& class_name, QObject* object) {
    // Only the class name may be looked at before it is known to be ours:
    // Qt also asks about objects of other libraries that are half built.
    if (object == nullptr) return nullptr;
    if (class_name == QLatin1String("QLineEdit") || class_name == QLatin1String("QPlainTextEdit")) {
        auto* widget = static_cast<QWidget*>(object);
        if (auto* edit = dynamic_cast<RichEditWidget*>(widget->parentWidget());
            edit != nullptr && edit->editor() == widget) {
            // Qt's own editor interface serves it, with the element's texts.
            SyncEditorAccessibility(edit);
        }
        return nullptr;
    }
    // Our widget classes carry no meta-object of their own.
    if (class_name != QLatin1String("QWidget") || !IsToolkitWidget(object)) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* window = dynamic_cast<WindowWidget*>(widget)) return new WindowAccessible(window);
    if (auto* row = dynamic_cast<MenuRowWidget*>(widget)) return new MenuRowAccessible(row);
    auto* item = dynamic_cast<ItemWidget*>(widget);
    if (item == nullptr) return nullptr;
    if (auto* button = dynamic_cast<ButtonWidget*>(item)) return new ButtonAccessible(button);
    if (auto* edit = dynamic_cast<RichEditWidget*>(item)) {
        SyncEditorAccessibility(edit);
        return new EditBoxAccessible(edit);
    }
    switch (item->type()) {
        case XC_SHAPE_TEXT:
            return new ItemAccessible(item, QAccessible::StaticText);
        case XC_SHAPE_PICTURE:
            return new ItemAccessible(item, QAccessible::Graphic);
        case XC_PROGRESSBAR:
            return new ItemAccessible(item, QAccessible::ProgressBar);
        default:
            return new ItemAccessible(item, QAccessible::Grouping);
    }
}

QWidget* WidgetOfHandle(HXCGUI object) {
    Node* node = FindNode(object);
    if (auto* window = dynamic_cast<WindowWidget*>(node)) {
        return window->closed() ? nullptr : window;
    }
    return dynamic_cast<ItemWidget*>(node);
}

}  // namespace

void RegisterToolkitWidget(const QObject* widget) {
    std::lock_guard lock(toolkit_widgets_mutex);
    ToolkitWidgets().insert(widget);
}

void UnregisterToolkitWidget(const QObject* widget) {
    std::lock_guard lock(toolkit_widgets_mutex);
    ToolkitWidgets().erase(widget);
}

void RefreshAccessibleInterface(QWidget* widget) {
    if (widget == nullptr || !QAccessible::isActive()) return;
    QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(widget);
    if (cached == nullptr) return;
    // Qt asks for the interface from inside QWidget's constructor (the new
    // parent is announced there), before our class is complete: what it
    // made then is Qt's plain one or a kind without our element's role.
    bool stale = dynamic_cast<ItemAccessible*>(cached) == nullptr &&
                 dynamic_cast<EditBoxAccessible*>(cached) == nullptr;
    if (dynamic_cast<ButtonWidget*>(widget) != nullptr &&
        dynamic_cast<ButtonAccessible*>(cached) == nullptr) {
        stale = true;
    }
    if (dynamic_cast<RichEditWidget*>(widget) != nullptr &&
        dynamic_cast<EditBoxAccessible*>(cached) == nullptr) {
        stale = true;
    }
    if (stale) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}

void InstallAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&Factory);
}

void AccessibleNameChanged(QWidget* widget) {
    if (widget == nullptr) return;
    if (auto* edit = dynamic_cast<RichEditWidget*>(widget)) {
        SyncEditorAccessibility(edit);
        return;
    }
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void SyncEditorAccessibility(RichEditWidget* edit) {
    QWidget* editor = edit->editor();
    if (editor == nullptr) return;
    const QString name = NameOf(edit);
    const QString description = Q(edit->id_name);
    // The setters tell the bus themselves when the text really changes.
    if (editor->accessibleName() != name) editor->setAccessibleName(name);
    if (editor->accessibleDescription() != description) {
        editor->setAccessibleDescription(description);
    }
}

}  // namespace orvane::xc

using namespace orvane::xc;

void XC_SetAccessibleName(HXCGUI object, std::string_view name) {
    QWidget* widget = WidgetOfHandle(object);
    if (widget == nullptr) return;
    widget->setProperty(kNameProperty, Q(name));
    AccessibleNameChanged(widget);
}

std::string XC_GetAccessibleName(HXCGUI object) {
    QWidget* widget = WidgetOfHandle(object);
    return widget != nullptr ? U8(NameOf(widget)) : std::string();
}

std::string XC_GetAccessibleDescription(HXCGUI object) {
    QWidget* widget = WidgetOfHandle(object);
    return widget != nullptr ? U8(DescriptionOf(widget)) : std::string();
}
