/*
 * Presents a marked label to assistive technologies as a read-only status bar with readable text.
 * MakeStatus sets a property on the label and registers a factory; when Qt needs an accessible
 * interface for an object, the factory checks that property and builds the special one.
 * SetStatusText then changes the label and raises the text event. Marking has to come first,
 * because Qt caches the interface it creates for an object.
 */
#include "StatusLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace {

// Marks the label that is the status, for the factory.
const char* const StatusProperty = "pellamor-status";

// The status label's accessible side: read only, without a cursor or a selection.
class StatusAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit StatusAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        // An accessible name set on the label wins; otherwise the name follows the displayed text.
        if (t == QAccessible::Name && Label()->accessibleName().isEmpty()) return Label()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        // The end offset is exclusive: offsets 2 and 5 give the three characters from index 2.
        return Label()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Label()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // Reports the whole text as one run without attributes, whatever offset is asked for.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

  private:
    // The cast holds because StatusFactory constructs this class only with a QLabel.
    QLabel* Label() const { return static_cast<QLabel*>(widget()); }
};

QAccessibleInterface* StatusFactory(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    // A null result leaves the object to Qt's other factories, so unmarked labels keep their usual
    // interface.
    return label && label->property(StatusProperty).toBool() ? new StatusAccessible(label)
                                                             : nullptr;
}

}  // namespace

void MakeStatus(QLabel* label) {
    static const bool installed = (QAccessible::installFactory(StatusFactory), true);
    (void)installed;
    label->setProperty(StatusProperty, true);
}

void SetStatusText(QLabel* label, const QString& text) {
    // Taken before setText, or the event would carry the new text as the old one too.
    const QString old = label->text();
    label->setText(text);
    QAccessibleTextUpdateEvent event(label, 0, old, text);
    QAccessible::updateAccessibility(&event);
}
