#pragma once
// The form shown while no process runs: the process type, the warehouse,
// the document number (not for counts) and, for shipments, the target
// warehouse. Its fields are the controller's, so their text survives the
// screen's widgets.

#include <QWidget>
#include <functional>
#include <optional>

class InventoryController;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class ProcessStartForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardMaxWidth = 420;
    static constexpr int kRequiredMessageMs = 4000;

    // The keys in the order the form offers them.
    static const QStringList& typeKeys();

    using StartAction = std::function<void(const QString& type, const QString& warehouse, const QString& documentNo,
                                           const std::optional<QString>& targetWarehouse)>;
    using TypeAction = std::function<void(const QString& type)>;

    ProcessStartForm(InventoryController* controller, StartAction onStart, TypeAction onTypeChosen,
                     QWidget* parent = nullptr);

    // Brings the form up to date with the controller.
    void build();
    // The start button: checks the fields, then runs the start action.
    void submitStartForm();

    QComboBox* typeChoice() const { return type_; }
    QLineEdit* warehouseField() const { return warehouse_; }
    QLineEdit* documentField() const { return document_; }
    QLineEdit* targetField() const { return target_; }
    QPushButton* startButton() const { return start_; }

private:
    InventoryController* controller_;
    StartAction onStart_;
    TypeAction onTypeChosen_;
    QLabel* title_;
    QLabel* typeLabel_;
    QComboBox* type_;
    QLabel* warehouseLabel_;
    QLineEdit* warehouse_;
    QWidget* documentRow_;
    QLabel* documentLabel_;
    QLineEdit* document_;
    QWidget* targetRow_;
    QLabel* targetLabel_;
    QLineEdit* target_;
    QPushButton* start_;
};
