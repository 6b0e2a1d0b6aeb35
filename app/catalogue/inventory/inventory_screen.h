#pragma once
// The inventory tab: summary cards, the search, the sort, the stock filter
// chips and the category choice over the company's products grouped by
// category and name. Tapping a group opens its detail sheet. Reads only.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "core/resubscribing_listener.h"
#include "inventory_rows.h"

class InventoryListModel;
class InventoryRowDelegate;
class QComboBox;
class QGridLayout;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SearchField;
class SessionModel;

class InventoryScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchDelayMs = 250;

    InventoryScreen(SessionModel* session, const QString& searchText, QWidget* parent = nullptr);
    ~InventoryScreen() override;

    // Set by the shell: the typed search (after 250 ms), the clear button,
    // and the export (none: no export button).
    std::function<void(const QString&)> onSearchChanged;
    std::function<void()> onSearchCleared;
    std::function<void()> onExport;

    // The search text the shell holds (not trimmed).
    void setSearchText(const QString& text);
    void openProductDetailSheet(const ProductGroup& group);

    enum class State { NoProfile, Error, Loading, Data };
    State state() const;
    QString errorText() const;
    InventoryListModel* model() const { return model_; }
    QListView* list() const { return list_; }
    SearchField* searchField() const { return search_; }
    QComboBox* sortChoice() const { return sort_; }
    QComboBox* categoryChoice() const { return category_; }
    QList<QPushButton*> filterChips() const { return chips_; }
    QLabel* resultsLabel() const { return results_; }
    QToolButton* clearButton() const { return clear_; }
    QPushButton* exportButton() const { return export_; }
    QLabel* emptyLabel() const { return empty_; }
    // Label and number of each summary card shown, in order.
    QList<std::pair<QString, QString>> summaryCards() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();
    void render();
    void renderCards();
    void renderControls();
    void copyCode(int row);

    QPointer<SessionModel> session_;
    QString companyId_;
    ResubscribingListener listener_;
    InventoryListModel* model_;
    InventoryRowDelegate* delegate_;
    QTimer searchDebounce_;
    QString error_;
    bool loaded_ = false;

    QStackedWidget* pages_;
    QLabel* errorLabel_;
    QWidget* cardsHolder_;
    QGridLayout* cards_;
    QList<QWidget*> cardWidgets_;
    SearchField* search_;
    QLabel* results_;
    QToolButton* clear_;
    QPushButton* export_;
    QComboBox* sort_;
    QList<QPushButton*> chips_;
    QComboBox* category_;
    QStackedWidget* listPages_;
    QListView* list_;
    QLabel* empty_;
};
