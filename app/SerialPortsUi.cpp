// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialPortsUi.h"

#include "ComPortRegistry.h"
#include "KalvorDlg.h"
#include "SerialErrors.h"
#include "SerialPortsDlg.h"
#include "SerialSettings.h"
#include "TextCodec.h"
#include "WaitState.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>

#include <utility>

namespace kalvor {

namespace {

// Draws each COM entry of the drop-down list with its device after it, in one column.
class CComItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base class paints the COM name and the background first. The device is drawn over it
        // in the same row.
        QStyledItemDelegate::paint(painter, option, index);
        const QString device = index.data(kComItemDeviceRole).toString();
        // An entry with no device role is left as the base class drew it.
        if (device.isEmpty())
            return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QRect area = opt.rect.adjusted(DeviceOffset(opt), 0, -kMargin, 0);
        painter->save();
        const bool selected = (opt.state & QStyle::State_Selected) != 0;
        // The device is drawn in placeholder colour to stand apart, and in highlighted text colour
        // on a selected row so that it stays readable.
        painter->setPen(
            opt.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->setFont(opt.font);
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                          opt.fontMetrics.elidedText(device, Qt::ElideMiddle, area.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString device = index.data(kComItemDeviceRole).toString();
        if (!device.isEmpty()) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            // The width covers offset, device and margin, which is what sizeHintForColumn in
            // AnnotateComList relies on to widen the list.
            size.setWidth(DeviceOffset(opt) + opt.fontMetrics.horizontalAdvance(device) + kMargin);
        }
        return size;
    }

private:
    static constexpr int kMargin = 8;
    // Devices start in one column, after the widest COM name.
    static int DeviceOffset(const QStyleOptionViewItem& opt) {
        // Example: if "COM20" is 40 pixels wide and kMargin is 8, devices start at 72 pixels.
        return opt.fontMetrics.horizontalAdvance(QStringLiteral("COM20")) + 4 * kMargin;
    }
};

} // namespace

CSerialPortsUi::CSerialPortsUi(CKalvorDlg& dlg, QComboBox* comPort)
    : m_dlg(dlg), m_comPort(comPort), m_registry(std::make_unique<CComPortRegistry>()) {
    // The load result is held and reported by Start, not here.
    m_loadMessage = m_registry->Load();

    // The combo box is the delegate's parent and so owns it.
    m_comPort->setItemDelegate(new CComItemDelegate(m_comPort));
    m_comPort->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_comPort, &QComboBox::customContextMenuRequested, this,
            &CSerialPortsUi::ShowComListMenu);

    // Window context makes the shortcut work from any control of the window.
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(kSerialPortsShortcut)), &dlg);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { ShowDialog(); });

    connect(m_registry.get(), &CComPortRegistry::mappingChanged, this,
            &CSerialPortsUi::OnMappingChanged);
    connect(m_registry.get(), &CComPortRegistry::devicesChanged, this, [this] {
        AnnotateComList();
        UpdateComPortToolTip();
    });
    // Log lines are queued and written by WhenIdle, never in the middle of a wait.
    connect(m_registry.get(), &CComPortRegistry::logLine, this, [this](const QString& text) {
        m_pendingLines << text;
        WhenIdle();
    });
    AnnotateComList();
}

CSerialPortsUi::~CSerialPortsUi() = default;

// The load message is cleared after it is reported, so a second Start does not repeat it.
void CSerialPortsUi::Start() {
    if (!m_loadMessage.isEmpty())
        m_dlg.AppendErrorLine(Utf16ToCp1252(m_loadMessage.toStdU16String()));
    m_loadMessage.clear();
    m_registry->Start();
}

void CSerialPortsUi::AddToMenu(QMenu& menu) {
    QAction* action = menu.addAction(QStringLiteral("&Serial ports..."));
    action->setShortcut(QKeySequence(QString::fromLatin1(kSerialPortsShortcut)));
    connect(action, &QAction::triggered, this, [this] { ShowDialog(); });
}

// 0 when the port is closed, which the dialog reads as "none open".
int CSerialPortsUi::OpenComNumber() const {
    return m_dlg.Links().Port().IsOpen() ? m_dlg.Links().Port().OpenComNumber() : 0;
}

// exec makes the dialog modal. A comNumber of 0 stands for the COM selected in the window's list.
void CSerialPortsUi::ShowDialog(int comNumber) {
    CSerialPortsDlg dialog(
        *m_registry, [this] { return OpenComNumber(); }, &m_dlg);
    dialog.AddSharedLine(m_dlg.Links(), [this] { return m_dlg.Values(); });
    dialog.SelectCom(comNumber != 0 ? comNumber : m_comPort->currentIndex() + 1);
    dialog.exec();
}

void CSerialPortsUi::ShowComListMenu(const QPoint& at) {
    // The COM number is the one selected in the list, not the entry under the cursor.
    const int com = m_comPort->currentIndex() + 1;
    QMenu menu(m_comPort);
    QAction* open = menu.addAction(QStringLiteral("&Serial ports..."));
    open->setShortcut(QKeySequence(QString::fromLatin1(kSerialPortsShortcut)));
    connect(open, &QAction::triggered, this, [this, com] { ShowDialog(com); });
    // A COM number set through the environment gets no device submenu, since no choice made here
    // would take effect.
    if (com >= 1 && EnvironmentComDevice(com).isEmpty()) {
        QMenu* choose = menu.addMenu(QStringLiteral("&Device for COM%1").arg(com));
        // One entry is checked: the device this COM number stands for now.
        auto* group = new QActionGroup(choose);
        const SerialDevice* mapped = m_registry->MappedDevice(com);
        bool shown = false;
        for (const SerialDevice& d : m_registry->Devices()) {
            const QString path = d.StablePath(m_registry->Roots());
            QAction* pick = choose->addAction(
                d.Summary().isEmpty() ? path : QStringLiteral("%1 (%2)").arg(path, d.Summary()));
            pick->setCheckable(true);
            pick->setActionGroup(group);
            // A discovered mapped device is matched by its kernel device. Otherwise the stored
            // path is compared with the entry's stable path.
            const bool current =
                mapped ? mapped->device == d.device : m_registry->MappedPath(com) == path;
            // An entry is checked only when a mapping exists. An unmapped COM number checks
            // Default instead.
            pick->setChecked(m_registry->Map().At(com) && current);
            shown = shown || pick->isChecked();
            connect(pick, &QAction::triggered, this,
                    [this, com, path] { m_registry->Assign(com, path); });
        }
        // A mapping that no listed device matches is named and checked, with no action behind it.
        if (m_registry->Map().At(com) && !shown) {
            // A typed path, or a device not plugged in: named, checked, nothing to choose.
            QAction* kept = choose->addAction(m_registry->MappedPath(com));
            kept->setCheckable(true);
            kept->setActionGroup(group);
            kept->setChecked(true);
        }
        choose->addSeparator();
        // Example: COM1 offers "Default: /dev/ttyS0".
        QAction* byDefault = choose->addAction(QStringLiteral("Default: /dev/ttyS%1").arg(com - 1));
        byDefault->setCheckable(true);
        byDefault->setActionGroup(group);
        byDefault->setChecked(!m_registry->Map().At(com));
        connect(byDefault, &QAction::triggered, this, [this, com] { m_registry->Unassign(com); });
    }
    menu.exec(m_comPort->mapToGlobal(at));
}

// The port is reopened only when the changed number is the selected one and no environment
// variable overrides it. Any other change only updates the tooltip.
void CSerialPortsUi::OnMappingChanged(int comNumber) {
    AnnotateComList();
    if (comNumber == m_comPort->currentIndex() + 1 && EnvironmentComDevice(comNumber).isEmpty()) {
        m_reopenPending = true;
        WhenIdle();
    } else {
        UpdateComPortToolTip();
    }
}

// What the mapping's changes ask of the window: log lines, and the reopen of the port when the
// selected COM number now stands for another device (as a change of COM port reopens it).
// Never inside a wait (a send waiting for its answer, a test step), which would put a line
// between the lines of one frame or pull the port from under it: then as soon as it is over.
void CSerialPortsUi::WhenIdle() {
    // m_idleRetry keeps at most one retry timer pending, however many calls arrive during a wait.
    if (WaitRunning()) {
        if (!m_idleRetry) {
            m_idleRetry = true;
            QTimer::singleShot(kIdleRetry, this, [this] {
                m_idleRetry = false;
                WhenIdle();
            });
        }
        return;
    }
    // The queue is swapped out before writing, so lines that arrive meanwhile wait for the next
    // round.
    const QStringList lines = std::exchange(m_pendingLines, {});
    for (const QString& line : lines)
        m_dlg.AppendLogLine(Utf16ToCp1252(line.toStdU16String()));
    // The flag is reset before the reopen, so the reopen is done only once.
    if (std::exchange(m_reopenPending, false))
        m_dlg.OnSerialSettingChange();
}

void CSerialPortsUi::AnnotateComList() {
    // The loop is bounded by both the list's size and kComPortCount, so a shorter list is never
    // indexed past its end.
    for (int i = 0; i < m_comPort->count() && i < kComPortCount; ++i) {
        const int n = i + 1;
        const ComDevice named = ResolveComDevice(i);
        QString shown = named.path;
        // Only mapped entries are enriched: a discovered device shows its kernel device and
        // description, and a missing path is marked "(not plugged in)". Environment and default
        // entries show the path alone.
        if (named.source == ComSource::Mapping) {
            if (const SerialDevice* d = m_registry->MappedDevice(n))
                shown = d->description.isEmpty()
                            ? d->device
                            : QStringLiteral("%1  %2").arg(d->device, d->description);
            else if (!QFileInfo::exists(named.path))
                shown += QStringLiteral("  (not plugged in)");
        }
        // The delegate reads this role. The tooltip keeps the raw path.
        m_comPort->setItemData(i, shown, kComItemDeviceRole);
        m_comPort->setItemData(i, named.path, Qt::ToolTipRole);
    }
    // The open list as wide as its longest line, device included.
    QAbstractItemView* view = m_comPort->view();
    // The view is as wide as its widest entry, plus the scroll bar and both frames.
    view->setMinimumWidth(view->sizeHintForColumn(0) +
                          view->verticalScrollBar()->sizeHint().width() + 2 * view->frameWidth());
}

void CSerialPortsUi::UpdateComPortToolTip() {
    const int index = m_comPort->currentIndex();
    if (index < 0) {
        m_comPort->setToolTip(QString());
        return;
    }
    const ComDevice named = ResolveComDevice(index);
    QString tip = QStringLiteral("%1 is %2").arg(m_comPort->itemText(index), named.path);
    // A mapped COM number finds its device by number. The others find it by path.
    const SerialDevice* d = named.source == ComSource::Mapping ? m_registry->MappedDevice(index + 1)
                                                               : m_registry->DeviceAt(named.path);
    if (d && !d->Summary().isEmpty())
        tip += u'\n' + WrapText(d->Summary());
    const CPortCom& port = m_dlg.Links().Port();
    // "Open." is shown only when this very COM number is the open one. Otherwise the last open
    // error is shown, if there is one.
    if (port.IsOpen() && port.OpenComNumber() == index + 1) {
        tip += QStringLiteral("\nOpen.");
    } else {
        const QString why = port.LastOpenError();
        tip += why.isEmpty() ? QStringLiteral("\nNot open.")
                             : u'\n' + WrapText(QStringLiteral("Could not be opened: %1").arg(why));
    }
    tip += QStringLiteral("\nSerial ports (%1) sets the device of each COM number.")
               .arg(QString::fromLatin1(kSerialPortsShortcut));
    m_comPort->setToolTip(tip);
}

} // namespace kalvor
