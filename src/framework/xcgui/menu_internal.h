// Pop-up menus: the menu object and the rows its window shows. Private to
// the facade.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/xcgui/internal.h"

namespace orvane::xc {

class MenuObj : public Node {
  public:
    MenuObj();
    ~MenuObj() override;

    struct Item {
        int id;
        QString text;
        int parent;
        int flags;
        std::uintptr_t icon;
    };
    Item* FindItem(int id);
    bool Choosable(const Item& item) const;
    // Closes the window and tells the owner (posted) which item was chosen.
    bool Choose(int id);
    void CloseWindow();

    std::vector<Item> items;
    int item_height = 28;
    QColor text_color{40, 40, 40};
    QPointer<WindowWidget> window;
    std::uintptr_t owner_native = 0;
    bool chosen = false;
};

// One row of an open menu.
class MenuRowWidget : public QWidget {
  public:
    MenuRowWidget(QWidget* parent, std::uintptr_t menu, int item_id);
    ~MenuRowWidget() override;
    MenuObj* menu() const;
    int item_id() const { return item_id_; }
    QString label() const;
    // A click (also the accessible press): queued, so the chooser's own
    // handlers never run inside the row's event.
    void Press();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::uintptr_t menu_;
    int item_id_;
    bool hover_ = false;
};

// The window of an open menu (a property on the WindowWidget).
bool IsMenuWindow(const QWidget* widget);

}  // namespace orvane::xc
