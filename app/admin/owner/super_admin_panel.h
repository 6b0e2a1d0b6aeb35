/*
 * Declares a live list in which collapsed companies are only painted and the single opened one is
 * a real widget. SuperAdminPanel holds the shared state: the grouped users, the search text, the
 * sort choice and the opened company's id. CompanyListModel feeds the entries to the QListView,
 * CompanyCardDelegate draws them and gives their heights, and CompanyRow lies over the opened one.
 * Registrations stay outside that list, as ordinary card widgets in a RegistrationsSection. Rows
 * and cards expose their buttons through getters or emit signals, so code outside them can act on
 * a click.
 */
#pragma once
// The platform owner's "Şirketler" tab: every users document live, split
// into registrations and companies; the companies searched, sorted and shown
// as cards in a list, one of them opened with its switch, delete button and
// staff.

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include "company_list.h"
#include "core/resubscribing_listener.h"

class SwitchButton;
class QLabel;
class QListView;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SearchField;

class CompanyListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setEntries(QList<CompanyEntry> entries);
    // Refers to the model's own list, so what the caller sees changes with the next setEntries();
    // copy it to keep an earlier state.
    const QList<CompanyEntry>& entries() const { return entries_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int rowOf(const QString& companyId) const;

private:
    QList<CompanyEntry> entries_;
};

// Paints a collapsed CompanyCard; an opened row is a CompanyRow widget over it.
class CompanyCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 92;
    static constexpr int kListEndSpace = 80; // the last card clears the floating button
    explicit CompanyCardDelegate(QListView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Lets the delegate learn the height of the widget lying over a row without knowing
    // CompanyRow. It is empty until assigned, and calling an empty std::function throws.
    std::function<int(int row)> openedHeight; // 0 when the row is collapsed

private:
    QListView* view_;
};

class StaffRow : public QWidget {
    Q_OBJECT
public:
    StaffRow(const MemberMap& member, QWidget* parent);
    QToolButton* promoteButton() const { return promote_; }
signals:
    // Carries both uid and email, so the receiver needs no lookup back into the member's data.
    void promoteRequested(const QString& uid, const QString& email);

private:
    QToolButton* promote_;
};

// An opened company card.
class CompanyRow : public QWidget {
    Q_OBJECT
public:
    CompanyRow(const CompanyEntry& entry, QWidget* parent);
    SwitchButton* statusSwitch() const { return switch_; }
    QPushButton* deleteButton() const { return delete_; } // null while active
    QList<StaffRow*> staffRows() const { return staffRows_; }
signals:
    void closeRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    SwitchButton* switch_;
    // Stays null for an active company, so check deleteButton() before connecting to it.
    QPushButton* delete_ = nullptr;
    QList<StaffRow*> staffRows_;
};

class RegistrationCard : public QWidget {
    Q_OBJECT
public:
    RegistrationCard(const MemberMap& registration, QWidget* parent);
    QPushButton* approveButton() const { return approve_; }
    QPushButton* rejectButton() const { return reject_; }
    const QString& uid() const { return uid_; }

private:
    QString uid_;
    QPushButton* approve_;
    QPushButton* reject_;
};

class RegistrationsSection : public QWidget {
    Q_OBJECT
public:
    RegistrationsSection(const QList<MemberMap>& registrations, QWidget* parent);
    QList<RegistrationCard*> cards() const { return cards_; }

private:
    QList<RegistrationCard*> cards_;
};

class SuperAdminPanel : public QWidget {
    Q_OBJECT
public:
    explicit SuperAdminPanel(QWidget* parent = nullptr);
    ~SuperAdminPanel() override;

    // The search and sort state.
    const QString& searchText() const { return searchText_; }
    const QString& sortField() const { return sortField_; }
    bool ascending() const { return ascending_; }
    void chooseSort(const QString& field);

    bool isLoaded() const { return loaded_; }
    const UserGroups& groups() const { return groups_; }
    CompanyListModel* companyModel() const { return model_; }
    QListView* listView() const { return list_; }
    SearchField* searchField() const { return search_; }
    QToolButton* sortButton() const { return sortButton_; }
    QPushButton* createButton() const { return createButton_; }
    QPushButton* csvButton() const { return csvButton_; }
    QLabel* headerCount() const { return headerCount_; }
    QLabel* emptyText() const { return empty_; }
    RegistrationsSection* registrationsSection() const { return registrations_; }

    void openCompany(const QString& companyId);
    CompanyRow* openedRow() const { return opened_; }
    const QString& openedCompanyId() const { return openedId_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void listen();
    void onSnapshot(const QuerySnapshot& snapshot);
    void rebuild();
    void rebuildList();
    void placeOpenedRow();
    void placeFloatingButton();

    ResubscribingListener listener_;
    UserGroups groups_;
    bool loaded_ = false;
    QString searchText_;
    // Together with ascending_ being false, the list starts out sorted by date in descending
    // order.
    QString sortField_ = company_sort::kDate;
    bool ascending_ = false;
    // The company is remembered by id because its row number can change with each search, sort or
    // snapshot.
    QString openedId_;

    QWidget* waiting_;
    QWidget* content_;
    QVBoxLayout* column_;
    QLabel* headerCount_;
    QPushButton* csvButton_;
    SearchField* search_;
    QToolButton* sortButton_;
    // A QPointer turns null when the section is destroyed, so registrationsSection() can return
    // null and has to be checked.
    QPointer<RegistrationsSection> registrations_;
    QListView* list_;
    CompanyListModel* model_;
    CompanyCardDelegate* delegate_;
    QLabel* empty_;
    QPushButton* createButton_;
    // Also turns null by itself when the row widget is destroyed; openedId_ is a separate string
    // and is not cleared by that.
    QPointer<CompanyRow> opened_;
    // Follows the opened row when the model reports inserts, removals or moves, but a model reset
    // makes it invalid and it must then be found again.
    QPersistentModelIndex openedIndex_;
};
