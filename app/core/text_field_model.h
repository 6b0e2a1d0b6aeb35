#pragma once
// The text and the focus of an input field kept apart from its widget, so
// that a model (the inventory controller) can read, clear and focus a field
// that a screen shows, and the text outlives the screen's widgets. A line
// edit is bound to them with bindLineEdit (widgets/line_edit_binding.h).

#include <QObject>
#include <QString>

class TextFieldModel : public QObject {
    Q_OBJECT
public:
    explicit TextFieldModel(const QString& text = QString(), QObject* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void clear() { setText(QString()); }

signals:
    void textChanged(const QString& text);

private:
    QString text_;
};

class FocusNode : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool hasFocus() const { return focused_; }
    // Asks the bound widget to take the focus.
    void requestFocus() { emit focusRequested(); }
    // Told by the bound widget.
    void setHasFocus(bool focused);

signals:
    void focusRequested();
    void focusChanged(bool focused);
    void focusGained();

private:
    bool focused_ = false;
};
