/*
 * Gives screen readers replacement accessibility objects for some combo boxes and line edits.
 * InstallAccessibleNames registers namedWidgets with Qt, which calls it when an object's
 * accessible interface is first wanted; the factory returns a wrapper, or null to leave the object
 * to Qt. The wrappers keep no copy of the widget's data: text, selection and cursor are read from
 * the live widget at each call, and actions go straight to it.
 */
#include "AccessibleNames.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace {

class NamedComboBox : public QAccessibleWidget
{
public:
    explicit NamedComboBox(QComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
        // Objects connected to this signal are reported as controlled by the box.
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return box()->currentText();
        // The name: the accessible name, else the buddy label's text.
        return QAccessibleWidget::text(kind);
    }

    // The list of entries, as Qt's own combo box offers it.
    int childCount() const override { return 1; }
    // The popup's view is the single child, so index 0 is the one valid index; indexOfChild must
    // stay its inverse.
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == box()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList { showMenuAction(), pressAction() } + QAccessibleWidget::actionNames();
    }
    // Showing the menu and pressing both open the list; other actions, such as setting the focus,
    // stay with the base class.
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast relies on the constructor, which takes nothing but a QComboBox.
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

// Text that can be read and selected, not typed in.
class ReadOnlyField : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit ReadOnlyField(QLineEdit *field)
        : QAccessibleWidget(field, QAccessible::EditableText)
    { }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller gets a bare void pointer, so the conversion to the text base has to happen
        // here: with two base classes, that part of the object lies at another address than the
        // object itself.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        // Starts from the base state, so that flags such as disabled or focused survive, and
        // overrides three of them.
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        state.focusable = field()->focusPolicy() != Qt::NoFocus;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return field()->text();
        return QAccessibleWidget::text(kind);
    }

    // Offsets are counted in characters and the end is exclusive: "cde" selected in "abcdef" gives
    // 2 and 5. Without a selection, or for an index other than 0, both are 0.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !field()->hasSelectedText())
            return;
        *startOffset = field()->selectionStart();
        *endOffset = *startOffset + int(field()->selectedText().size());
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        // QLineEdit takes a start and a length, not an end: offsets 2 and 5 become setSelection(2,
        // 3).
        if (selectionIndex == 0)
            field()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        return field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // The cursor's place before the character, as wide as the character.
        const QString text = field()->text();
        const int x = field()->fontMetrics().horizontalAdvance(text.left(offset));
        // At the end of the text there is no character to measure, so the width is 0 and text.at
        // is not called.
        const int width
            = offset < text.size() ? field()->fontMetrics().horizontalAdvance(text.at(offset)) : 0;
        const QRect line = field()->contentsRect();
        return QRect(field()->mapToGlobal(QPoint(line.x() + x, line.y())), QSize(width, line.height()));
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        // Screen readers work in screen coordinates, the line edit in its own, hence the
        // conversion here and its reverse in characterRect.
        return field()->cursorPositionAt(field()->mapFromGlobal(point));
    }
    // Moving the cursor makes the field scroll to it; the end index is ignored.
    void scrollToSubstring(int startIndex, int) override { field()->setCursorPosition(startIndex); }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

private:
    QLineEdit *field() const { return static_cast<QLineEdit *>(widget()); }
};

// Qt calls the factory with the object's own class name first and then with those of its base
// classes, so a subclass of QComboBox gets here too. Qt keeps the interface it receives, so
// editable or read-only counts as it stands at the first query.
QAccessibleInterface *namedWidgets(const QString &className, QObject *object)
{
    if (className == QLatin1String("QComboBox")) {
        auto *box = qobject_cast<QComboBox *>(object);
        return box && !box->isEditable() ? new NamedComboBox(box) : nullptr;
    }
    if (className == QLatin1String("QLineEdit")) {
        auto *field = qobject_cast<QLineEdit *>(object);
        return field && field->isReadOnly() ? new ReadOnlyField(field) : nullptr;
    }
    return nullptr;
}

} // namespace

void InstallAccessibleNames()
{
    // The installing is a side effect of initialising the static, which C++ does once, at the
    // first call.
    static const bool installed = [] {
        QAccessible::installFactory(namedWidgets);
        return true;
    }();
    Q_UNUSED(installed);
}
