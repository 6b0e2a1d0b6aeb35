#include "line_edit_binding.h"

#include <QEvent>
#include <QLineEdit>
#include <QPointer>

#include "core/text_field_model.h"

namespace {

// Lives as a child of the edit; tells the focus node about focus events.
class FocusRelay : public QObject {
public:
    FocusRelay(QLineEdit* edit, FocusNode* node) : QObject(edit), node_(node)
    {
        edit->installEventFilter(this);
        if (edit->hasFocus()) node->setHasFocus(true);
    }
    ~FocusRelay() override
    {
        if (node_) node_->setHasFocus(false);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (!node_) return false;
        if (event->type() == QEvent::FocusIn)
            node_->setHasFocus(true);
        else if (event->type() == QEvent::FocusOut)
            node_->setHasFocus(false);
        return false;
    }

private:
    QPointer<FocusNode> node_;
};

} // namespace

void bindLineEdit(QLineEdit* edit, TextFieldModel* text, FocusNode* focus)
{
    if (!edit) return;
    if (text) {
        if (edit->text() != text->text()) edit->setText(text->text());
        QObject::connect(edit, &QLineEdit::textChanged, text, [text](const QString& t) { text->setText(t); });
        QObject::connect(text, &TextFieldModel::textChanged, edit, [edit](const QString& t) {
            if (edit->text() != t) edit->setText(t);
        });
    }
    if (focus) {
        new FocusRelay(edit, focus);
        QObject::connect(focus, &FocusNode::focusRequested, edit, [edit] { edit->setFocus(Qt::OtherFocusReason); });
    }
}
