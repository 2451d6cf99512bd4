// SPDX-License-Identifier: GPL-3.0-or-later

#include "DialogBuilder.h"

#include "ActivityLog.h"
#include "Icons.h"
#include "IpAddressCtrl.h"
#include "Resources.h"
#include "SpinButtonCtrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <memory>

namespace kalvor {

namespace {

QString Text(std::string_view text) {
    // The template text is a string_view that need not end in a null, so its size is passed
    // explicitly.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A check box whose text stands on the left and whose box stands at the right edge.
class CLeftTextCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent*) override;
    // Any point of the widget toggles it, whether on the text, the gap or the box, because the box
    // stands apart from the text at the right edge.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

void CLeftTextCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QStyle* s = style();
    const int indicatorWidth = s->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int indicatorHeight = s->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    QStyleOptionButton indicator = option;
    // The box sits 1 px in from the right edge and is centred vertically. For example, a width of
    // 100 with a 13 px indicator puts it at x = 86.
    indicator.rect = QRect(width() - indicatorWidth - 1, (height() - indicatorHeight) / 2,
                           indicatorWidth, indicatorHeight);
    s->drawPrimitive(QStyle::PE_IndicatorCheckBox, &indicator, &painter, this);
    QStyleOptionButton label = option;
    // The text gets everything to the left of the box, less a 2 px gap.
    label.rect = QRect(0, 0, indicator.rect.left() - 2, height());
    s->drawItemText(&painter, label.rect, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                    text(), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        const int textWidth = fontMetrics().horizontalAdvance(text());
        // The focus frame hugs the text plus 2 px but never runs past the label area into the box.
        focus.rect = QRect(0, 0, std::min(textWidth + 2, label.rect.width()), height());
        s->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

} // namespace

namespace {

QWidget* MakeControl(QWidget* dialog, const res::ControlTemplate& c, const CDialogUnits& units) {
    using res::Kind;
    // The template gives dialog units, and these are turned into pixels for the dialog's font.
    const QRect rect = units.Rect(c.x, c.y, c.cx, c.cy);
    const Qt::Alignment horizontal = (c.style & res::kCentre) ? Qt::AlignHCenter : Qt::AlignLeft;
    QWidget* widget = nullptr;
    switch (c.kind) {
    case Kind::Edit: {
        auto* edit = new QLineEdit(dialog);
        edit->setAlignment(horizontal | Qt::AlignVCenter);
        edit->setReadOnly(c.style & res::kReadOnly);
        edit->setFocusPolicy(Qt::StrongFocus);
        widget = edit;
        break;
    }
    case Kind::Spin:
        widget = new CSpinButtonCtrl(dialog);
        break;
    case Kind::Label: {
        auto* label = new QLabel(Text(c.text), dialog);
        label->setAlignment(horizontal | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
    }
    case Kind::GroupBox: {
        // Caption on the frame line, as a group box of the layout shows it.
        auto* box = new QGroupBox(Text(c.text), dialog);
        // Half the font height is used as the top margin, so the frame line runs through the
        // middle of the caption. The title is filled with the window colour, which hides the line
        // behind it, and starts 2 dialog units in.
        const int half = box->fontMetrics().height() / 2;
        box->setStyleSheet(
            QStringLiteral("QGroupBox { border: 1px solid palette(mid); margin-top: %1px; }"
                           "QGroupBox::title { subcontrol-origin: margin; left: %2px;"
                           " padding: 0px 2px; background-color: palette(window); }")
                .arg(half)
                .arg(units.X(2)));
        widget = box;
        break;
    }
    case Kind::DropList: {
        auto* combo = new QComboBox(dialog);
        combo->setEditable(false);
        combo->setFocusPolicy(Qt::StrongFocus);
        widget = combo;
        break;
    }
    case Kind::PushButton: {
        auto* button = new QPushButton(Text(c.text), dialog);
        button->setDefault(c.style & res::kDefault);
        button->setFocusPolicy(Qt::StrongFocus);
        widget = button;
        break;
    }
    case Kind::Picture: {
        auto* label = new QLabel(dialog);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case Kind::CheckBox: {
        // The kLeftText style picks the box that draws the text on the left and the box on the
        // right.
        QCheckBox* box = (c.style & res::kLeftText) ? new CLeftTextCheckBox(Text(c.text), dialog)
                                                    : new QCheckBox(Text(c.text), dialog);
        box->setFocusPolicy(Qt::StrongFocus);
        widget = box;
        break;
    }
    case Kind::IpAddress:
        widget = new CIpAddressCtrl(dialog);
        break;
    case Kind::LogEdit:
        widget = new CActivityLog(dialog);
        break;
    }
    if (c.kind == Kind::DropList) {
        // The template's height is that of the opened list; the closed list keeps its own.
        auto* combo = static_cast<QComboBox*>(widget);
        // The closed height comes from the combo's own size hint. The rest of the template height
        // decides how many rows the open list shows. For example, a 100 px rect with a 24 px
        // closed height and 18 px items gives 76 / 18 = 4 rows, and never fewer than 1.
        const int closedHeight = combo->sizeHint().height();
        widget->setGeometry(rect.x(), rect.y(), rect.width(), closedHeight);
        // Keeping this at least 1 prevents a division by zero.
        const int itemHeight = std::max(1, combo->fontMetrics().height() + 2);
        combo->setMaxVisibleItems(std::max(1, (rect.height() - closedHeight) / itemHeight));
    } else {
        widget->setGeometry(rect);
    }
    if (c.kind == Kind::Picture && !c.text.empty()) {
        // A picture's text names the icon resource it shows.
        const int iconId = Text(c.text).toInt();
        ShowIcon(static_cast<QLabel*>(widget), iconId);
    }
    if (c.id != res::kNoId)
        widget->setObjectName(QStringLiteral("ctl%1").arg(c.id));
    if (c.style & res::kHidden)
        widget->setVisible(false);
    return widget;
}

} // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average width is the advance of the 52 letters divided by 52.
    m_baseX = metrics.horizontalAdvance(alphabet) / 52.0;
    m_baseY = metrics.height();
}

int CDialogUnits::X(int dlu) const {
    // The result is rounded to the nearest pixel. For example, a base of 7.0 and 10 units gives
    // 17.5, which becomes 18.
    return int(std::lround(dlu * m_baseX / 4.0));
}
int CDialogUnits::Y(int dlu) const {
    return int(std::lround(dlu * m_baseY / 8.0));
}

QRect CDialogUnits::Rect(int x, int y, int cx, int cy) const {
    // Both edges are converted, so that neighbouring controls meet as in the template.
    const int left = X(x), top = Y(y);
    // The width is the converted right edge minus the converted left edge. With a base of 7, x = 1
    // and cx = 1 give left 2 and right X(2) = 4, so a control at x = 2 starts exactly at 4.
    return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}

QFont TemplateFont(const res::DialogTemplate& dialog) {
    QFont font(Text(dialog.fontFamily));
    font.setPointSize(dialog.fontPointSize);
    // The hint guides Qt's choice of a fallback when the template's family is not installed.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

std::map<int, QWidget*> BuildDialog(QWidget* dialog, const res::DialogTemplate& dialog_template) {
    dialog->setFont(TemplateFont(dialog_template));
    dialog->setWindowTitle(Text(dialog_template.caption));
    // The units are measured from the font the dialog actually resolves after setFont, so the size
    // and the controls use the same metrics.
    const CDialogUnits units(dialog->font());
    dialog->setFixedSize(units.X(dialog_template.cx), units.Y(dialog_template.cy));

    std::map<int, QWidget*> controls;
    QList<QWidget*> groupBoxes;
    QWidget* previousTabStop = nullptr;
    for (const res::ControlTemplate& c : dialog_template.controls) {
        QWidget* widget = MakeControl(dialog, c, units);
        // When several controls share an id, the first one is returned. The later ones are still
        // built and placed.
        if (c.id != res::kNoId && !controls.count(c.id))
            controls[c.id] = widget;
        if (c.kind == res::Kind::GroupBox)
            groupBoxes.append(widget);
        // Only widgets whose focus policy includes tab focus are chained, in template order.
        // StrongFocus includes it, while labels and group boxes are left out.
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previousTabStop)
                QWidget::setTabOrder(previousTabStop, widget);
            previousTabStop = widget;
        }
    }
    // Group boxes frame the controls around them but stand behind them, so clicks reach the
    // controls whatever the template order.
    for (QWidget* box : groupBoxes)
        box->lower();
    return controls;
}

} // namespace kalvor
