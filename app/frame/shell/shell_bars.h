#pragma once
// The narrow shell's bars: the app bar (company name in white on the brand
// colour, the bell as its only action) and the bottom bar with one item per
// tab, the selected one in the brand colour.

#include <QAbstractButton>
#include <QFont>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "shell_tabs.h"

class ElidedLabel;
class NotificationBell;
class QBoxLayout;
class QHBoxLayout;

class ShellAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    explicit ShellAppBar(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const;
    void setUnreadCount(int count);
    NotificationBell* bell() const { return bell_; }

signals:
    void bellClicked();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ElidedLabel* title_;
    NotificationBell* bell_;
};

// One destination: its icon over its label; the rail and the bottom bar
// each colour it their way.
class TabButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Colors {
        QColor selected;
        QColor unselected;
        QColor indicator; // behind the selected icon; transparent for none
    };
    TabButton(ShellTab tab, const Colors& colors, QWidget* parent = nullptr);
    ShellTab tab() const { return tab_; }
    void setSelectedTab(bool selected);
    bool isSelectedTab() const { return selected_; }
    void setLabel(const QString& label);
    QString label() const { return label_; }
    // The label's fonts when selected and otherwise (the button's own font
    // in bold and plain until set).
    void setLabelFonts(const QFont& selected, const QFont& unselected);
    QFont labelFont() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ShellTab tab_;
    Colors colors_;
    QString label_;
    bool selected_ = false;
    std::optional<QFont> selectedFont_;
    std::optional<QFont> unselectedFont_;
};

// The destinations of a bar (the rail, the bottom bar): one button per tab
// in a layout of the bar, one of them selected.
class TabButtonGroup {
public:
    // Buttons are rebuilt only when the tabs change; a click on one calls
    // onClicked with its index.
    void setTabs(const QList<ShellTab>& tabs, const TabButton::Colors& colors, QWidget* bar, QBoxLayout* layout,
                 const std::function<void(int)>& onClicked);
    void setSelectedIndex(int index);
    // Labels in the current language.
    void retranslate();
    int selectedIndex() const { return selected_; }
    QList<TabButton*> buttons() const { return buttons_; }

private:
    QList<ShellTab> tabs_;
    int selected_ = 0;
    QList<TabButton*> buttons_;
};

class ShellBottomBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 72;

    explicit ShellBottomBar(QWidget* parent = nullptr);
    void setTabs(const QList<ShellTab>& tabs);
    void setSelectedIndex(int index);
    void retranslate();
    int selectedIndex() const { return items_.selectedIndex(); }
    QList<TabButton*> items() const { return items_.buttons(); }

signals:
    void tabSelected(int index);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QHBoxLayout* row_;
    TabButtonGroup items_;
};
