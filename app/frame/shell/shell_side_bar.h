#pragma once
// The wide shell's navigation rail, dark in both themes: the logo, the
// company name, the role badge and the bell above the tab destinations.
// Labels are always shown; the selected tab is white, the others grey.

#include <QList>
#include <QWidget>

#include "shell_bars.h"
#include "shell_tabs.h"

class ElidedLabel;
class NotificationBell;
class QLabel;
class QVBoxLayout;

class ShellSideBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 112;

    explicit ShellSideBar(QWidget* parent = nullptr);

    void setTabs(const QList<ShellTab>& tabs);
    void setSelectedIndex(int index);
    void setCompanyName(const QString& name);
    void setRoleBadge(const RoleBadge& badge);
    void setUnreadCount(int count);
    // Labels in the current language.
    void retranslate();

    int selectedIndex() const { return destinations_.selectedIndex(); }
    QString companyName() const;
    QString roleBadgeText() const;
    QColor roleBadgeColor() const;
    NotificationBell* bell() const { return bell_; }
    // The destination buttons, in tab order.
    QList<TabButton*> destinations() const { return destinations_.buttons(); }

signals:
    void tabSelected(int index);
    void bellClicked();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ElidedLabel* company_;
    QLabel* badge_;
    NotificationBell* bell_;
    QVBoxLayout* destinationsLayout_;
    TabButtonGroup destinations_;
};
